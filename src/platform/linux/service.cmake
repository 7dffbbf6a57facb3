# The service's Linux pieces: caller identity on the socket, the machine protector,
# the ring log and the data directory.
veltrin_module(platform_service
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_protector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ring_log.cpp
  DEPS veltrin_service veltrin_platform_ipc veltrin_platform_protector)
