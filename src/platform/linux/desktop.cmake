# The desktop session on Linux: XDG folders and autostart, pkexec, xdg-open, the single-instance
# lock and the system languages.
veltrin_module(platform_linux_desktop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/autostart_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_lock.cpp
  DEPS veltrin_base veltrin_api veltrin_i18n Threads::Threads)
