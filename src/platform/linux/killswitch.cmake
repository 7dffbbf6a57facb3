# The kill switch on Linux: the portable filter set as one nftables table, applied through the
# nft program.
veltrin_module(platform_killswitch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/killswitch_nft.cpp
  DEPS veltrin_tunnel)
