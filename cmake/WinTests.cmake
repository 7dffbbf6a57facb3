# Unit tests of the Windows build run under Wine: GoogleTest is compiled for Windows from the
# sources Debian's googletest package installs, and veltrin_test() runs its programs through
# tests/wine/wine.sh in the Wine tier's own prefix (ctest label "wine").
set(VELTRIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${VELTRIN_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${VELTRIN_GTEST_SOURCE} (scripts/setup installs googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELTRIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(VELTRIN_WINE_SH ${CMAKE_SOURCE_DIR}/tests/wine/wine.sh)
set(VELTRIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
