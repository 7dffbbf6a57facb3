# The layering of the modules, checked when the build is configured.
#
# Portable modules hold the product's logic and build on every OS: they include no OS header and
# no platform header, and link no platform library, no libmnl and no Qt. What is OS-specific is
# injected into them by a program's composition root (cmd/<program>/parts_<os>.cpp). The
# interface (ui) is written once; each toolkit's host is a folder of its own inside it (qt/),
# the only place that toolkit's headers are included.

set(VELTRIN_PORTABLE_MODULES base ipc policy service tunnel api vault account i18n gfx update app ui)
set(VELTRIN_UI_HOSTS qt)

# Include lines a portable source must not have: platform implementations, OS and toolkit headers.
set(VELTRIN_FORBIDDEN_INCLUDE
    "^[ \t]*#[ \t]*include[ \t]*[<\"](platform/(linux|windows)/|sys/|linux/|netinet/|arpa/|net/|libmnl/|systemd/|Qt|Q[A-Z][A-Za-z]*>|(unistd|fcntl|poll|signal|pthread|dlfcn|pwd|grp|netdb|ifaddrs|termios|windows|winsock2|ws2tcpip|iphlpapi|shlobj|winhttp|wincrypt)\\.h)")

# Every library a target reaches through LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, following
# other targets (aliases resolved, generator expressions such as $<LINK_ONLY:x> unwrapped). For
# each library found, <out>_VIA_<library> names the target that links it.
function(veltrin_reachable_libraries target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(via_${aliased} ${t})
      list(APPEND queue ${aliased})
      continue()
    endif()
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(NOT libs)
        continue()
      endif()
      foreach(lib IN LISTS libs)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib AND NOT DEFINED via_${lib})
          set(via_${lib} ${t})
          list(APPEND queue ${lib})
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  foreach(lib IN LISTS seen)
    set(${out}_VIA_${lib} ${via_${lib}} PARENT_SCOPE)
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# FATAL_ERROR when a portable module reaches a forbidden library.
function(veltrin_check_links)
  foreach(mod IN LISTS VELTRIN_PORTABLE_MODULES)
    if(NOT TARGET veltrin_${mod})
      continue()
    endif()
    veltrin_reachable_libraries(veltrin_${mod} libs)
    foreach(lib IN LISTS libs)
      get_filename_component(name "${lib}" NAME)
      if(lib MATCHES "^veltrin_platform" OR name MATCHES "^(lib)?mnl([.].*)?$" OR lib MATCHES "^Qt[0-9]*::")
        set(through "")
        if(NOT libs_VIA_${lib} STREQUAL "veltrin_${mod}")
          set(through " (through ${libs_VIA_${lib}})")
        endif()
        message(FATAL_ERROR
          "layering: portable module veltrin_${mod} links ${lib}${through}; platform code is injected "
          "by the program's composition root, never linked into a portable module")
      endif()
    endforeach()
  endforeach()
endfunction()

# FATAL_ERROR when a source of a portable module under root includes a forbidden header.
function(veltrin_check_includes root)
  set(found)
  foreach(mod IN LISTS VELTRIN_PORTABLE_MODULES)
    file(GLOB_RECURSE sources ${root}/${mod}/*.h ${root}/${mod}/*.hpp ${root}/${mod}/*.cpp ${root}/${mod}/*.cc)
    # A <name>_posix.cpp or <name>_windows.cpp is the OS's own file, chosen by CMake for that OS;
    # a toolkit host folder of the interface is that toolkit's own.
    list(FILTER sources EXCLUDE REGEX "_(posix|windows)[.]cpp$")
    foreach(host IN LISTS VELTRIN_UI_HOSTS)
      list(FILTER sources EXCLUDE REGEX "/ui/${host}/")
    endforeach()
    foreach(src IN LISTS sources)
      file(STRINGS ${src} lines REGEX "${VELTRIN_FORBIDDEN_INCLUDE}")
      foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        file(RELATIVE_PATH rel ${root} ${src})
        list(APPEND found "  ${rel}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(found)
    list(JOIN found "\n" text)
    message(FATAL_ERROR "layering: portable modules include platform or OS headers:\n${text}")
  endif()
endfunction()

# Both checks over the configured tree; called at the end of the top-level CMakeLists.txt.
function(veltrin_check_layers)
  veltrin_check_links()
  veltrin_check_includes(${CMAKE_SOURCE_DIR}/src)
endfunction()

# Script mode (cmake -DVELTRIN_SOURCE_ROOT=<src> -P Layers.cmake): the include check alone, so
# that a test run catches an include added since the last configuration.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  veltrin_check_includes(${VELTRIN_SOURCE_ROOT})
endif()
