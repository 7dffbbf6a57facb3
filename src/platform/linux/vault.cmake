# User-scope protection of the credential vault: a per-user key and XChaCha20-Poly1305.
pkg_check_modules(VELTRIN_VAULT_SODIUM REQUIRED IMPORTED_TARGET libsodium)
veltrin_module(platform_linux_vault
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_protector.cpp
  DEPS veltrin_base
  PRIVATE_DEPS PkgConfig::VELTRIN_VAULT_SODIUM)
