# The system name resolver behind the allowlist's Resolver interface.
veltrin_module(platform_resolver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_resolver.cpp
  DEPS veltrin_policy)
