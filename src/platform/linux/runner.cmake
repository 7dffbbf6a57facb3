# How the service program runs on Linux: the background role under systemd or the standalone
# supervisor, the tunnel-host role, and registering or removing the services.
veltrin_module(platform_runner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/background.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  DEPS veltrin_service veltrin_platform_service veltrin_platform_tunnel veltrin_platform_ipc)
