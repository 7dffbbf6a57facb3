# The service socket: listener, connections with deadlines, peer credentials, checked dialing.
veltrin_module(platform_ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unix_socket.cpp
  DEPS veltrin_ipc)
