# The kill switch on Linux: the portable filter set as one nftables table, applied through the
# nft program; killswitch-off also rewrites the saved session.
veltrin_module(platform_linux_killswitch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/killswitch_nft.cpp
  DEPS veltrin_tunnel veltrin_service veltrin_platform_linux_service)
