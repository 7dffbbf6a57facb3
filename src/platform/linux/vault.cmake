# User-scope protection of the credential vault: a per-user key and XChaCha20-Poly1305.
veltrin_module(platform_vault
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_protector.cpp
  DEPS veltrin_base veltrin_platform_protector)
