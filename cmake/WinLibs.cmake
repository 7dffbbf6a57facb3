# The C libraries the application core needs on Windows (zlib, libpng, libsodium), built once per
# build tree from Debian's own source packages by third_party/winlibs/build.sh. A stamp holding
# the hash of the pins and of the script makes every later configure reuse the result; a failed
# build leaves no stamp, so the next configure tries again from the start.
set(winlibs_dir ${CMAKE_SOURCE_DIR}/third_party/winlibs)
set(VELTRIN_WINLIBS_PREFIX ${CMAKE_BINARY_DIR}/winlibs/prefix)
set(winlibs_stamp ${CMAKE_BINARY_DIR}/winlibs/built.stamp)
file(SHA256 ${winlibs_dir}/pins pins_hash)
file(SHA256 ${winlibs_dir}/build.sh script_hash)
set(winlibs_key "${pins_hash} ${script_hash}")
set(winlibs_built "")
if(EXISTS ${winlibs_stamp})
  file(READ ${winlibs_stamp} winlibs_built)
endif()
if(NOT winlibs_built STREQUAL winlibs_key)
  file(REMOVE_RECURSE ${VELTRIN_WINLIBS_PREFIX} ${winlibs_stamp})
  message(STATUS "Building zlib, libpng and libsodium for Windows from Debian's source packages")
  string(TIMESTAMP started "%s")
  execute_process(COMMAND bash ${winlibs_dir}/build.sh ${CMAKE_BINARY_DIR}/winlibs/work ${VELTRIN_WINLIBS_PREFIX}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Windows builds of zlib, libpng and libsodium failed (see above)")
  endif()
  string(TIMESTAMP ended "%s")
  math(EXPR took "${ended} - ${started}")
  message(STATUS "Windows libraries built in ${took} s")
  # The unpacked sources have served; the downloads stay for a rebuild.
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/winlibs/work/src/zlib ${CMAKE_BINARY_DIR}/winlibs/work/src/libpng1.6
       ${CMAKE_BINARY_DIR}/winlibs/work/src/libsodium)
  file(WRITE ${winlibs_stamp} "${winlibs_key}")
endif()

# Found like the system's own: find_package for libpng and zlib, pkg-config for libsodium (its
# .pc file says it is static); the host's .pc files are never seen.
list(APPEND CMAKE_FIND_ROOT_PATH ${VELTRIN_WINLIBS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${VELTRIN_WINLIBS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
find_package(PkgConfig REQUIRED)
