# Data at rest sealed under a private key file (libsodium): the machine scope of the service and
# the user scope of the credential vault share it.
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
veltrin_module(platform_protector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sealed_key_protector.cpp
  DEPS veltrin_base
  PRIVATE_DEPS PkgConfig::SODIUM)
