# The tunnel on Linux: the tunnel host (wireguard-go over UAPI, rtnetlink, DNS), the service
# managers that run it (systemd or the standalone supervisor), readiness, repair and the watcher.
find_library(VELTRIN_MNL_LIB mnl REQUIRED)
veltrin_module(platform_tunnel
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/netlink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/uapi_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dns_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interface_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_supervisor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/systemd_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_watch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_tunnel.cpp
  DEPS veltrin_tunnel veltrin_base
  PRIVATE_DEPS ${VELTRIN_MNL_LIB})
