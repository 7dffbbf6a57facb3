# The service's Linux pieces: caller identity on the socket, the machine protector (libsodium),
# the ring log and the data directory.
if(NOT TARGET PkgConfig::SODIUM)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
# logind's view of sessions (sd-login) for the caller gate.
if(NOT TARGET PkgConfig::VELTRIN_LIBSYSTEMD)
  pkg_check_modules(VELTRIN_LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
veltrin_module(platform_linux_service
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_protector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ring_log.cpp
  DEPS veltrin_service veltrin_platform_linux_ipc
  PRIVATE_DEPS PkgConfig::SODIUM PkgConfig::VELTRIN_LIBSYSTEMD)
