# How the service program runs on Linux: the background role under systemd or the standalone
# supervisor, the tunnel-host role, and registering or removing the services.
# sd-bus: asking the system manager whether the machine is shutting down.
if(NOT TARGET PkgConfig::VELTRIN_LIBSYSTEMD)
  pkg_check_modules(VELTRIN_LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
veltrin_module(platform_runner
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/background.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  DEPS veltrin_service veltrin_platform_service veltrin_platform_tunnel veltrin_platform_ipc
  PRIVATE_DEPS PkgConfig::VELTRIN_LIBSYSTEMD)
