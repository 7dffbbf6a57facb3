# Header-only libraries for a cross build. Each is staged by its own folder into the build tree
# and only that staging folder is searched, so the host's /usr/include as a whole (its OS
# headers above all) never resolves an include of the target build.
set(VELTRIN_HEADER_ONLY_ROOT /usr/include CACHE PATH "Where the host keeps the header-only libraries")
set(VELTRIN_HEADER_ONLY_LIBS nlohmann CACHE STRING "Folders of header-only libraries under VELTRIN_HEADER_ONLY_ROOT")

set(staged ${CMAKE_BINARY_DIR}/header-only)
file(REMOVE_RECURSE ${staged})
file(MAKE_DIRECTORY ${staged})
foreach(lib IN LISTS VELTRIN_HEADER_ONLY_LIBS)
  if(NOT IS_DIRECTORY ${VELTRIN_HEADER_ONLY_ROOT}/${lib})
    message(FATAL_ERROR "header-only library ${lib} not found in ${VELTRIN_HEADER_ONLY_ROOT}")
  endif()
  file(CREATE_LINK ${VELTRIN_HEADER_ONLY_ROOT}/${lib} ${staged}/${lib} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${staged})
