# The service's Linux pieces: caller identity on the socket, the machine protector,
# the ring log and the data directory.
# logind's view of sessions (sd-login) for the caller gate.
if(NOT TARGET PkgConfig::VELTRIN_LIBSYSTEMD)
  pkg_check_modules(VELTRIN_LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
veltrin_module(platform_service
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_protector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ring_log.cpp
  DEPS veltrin_service veltrin_platform_ipc veltrin_platform_protector
  PRIVATE_DEPS PkgConfig::VELTRIN_LIBSYSTEMD)
