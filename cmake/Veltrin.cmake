# Shared build helpers: module libraries, tests with tier labels, fuzz targets.

set(VELTRIN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Adds every direct sub-folder of DIR that holds a CMakeLists.txt (platform is added on its own).
function(veltrin_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name STREQUAL "platform")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# veltrin_module(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Creates library veltrin_NAME with src/ as the include root.
function(veltrin_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(veltrin_${name} STATIC ${M_SOURCES})
  target_include_directories(veltrin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(veltrin_${name} PRIVATE ${VELTRIN_WARNINGS})
  target_link_libraries(veltrin_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# veltrin_test(NAME SOURCES ... LIBS ... [LABEL unit|integration|ui] [RESOURCE_LOCK lock] [TIMEOUT s])
# A GoogleTest program registered with ctest under its tier label. Every integration program
# takes the lock veltrin_tunnel (they share the tunnel name, /var/run/wireguard and who counts as
# logged on), so ctest -j never runs two at once.
# Each run writes test-results/NAME.json (every case and its result) and NAME.json.skips (the
# reasons of skipped cases); a program with a skipped case exits 77, which ctest shows as
# "Skipped" instead of counting it as passed. scripts/test counts cases from these files.
function(veltrin_test name)
  cmake_parse_arguments(T "" "LABEL;RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Test code is compiled at -O1 in the optimised builds: the programs spend their time waiting on
  # processes, timers and the network, and -O2 makes their compile a third longer. The libraries
  # they test keep the build type's own level.
  target_compile_options(${name} PRIVATE ${VELTRIN_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(NOT TARGET veltrin_test_main)
    add_library(veltrin_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/test_main.cpp ${CMAKE_SOURCE_DIR}/tests/run_tests.cpp)
    target_compile_options(veltrin_test_main PRIVATE ${VELTRIN_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    target_include_directories(veltrin_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(veltrin_test_main PUBLIC GTest::gtest GTest::gmock)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} veltrin_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(results ${CMAKE_BINARY_DIR}/test-results)
  if(VELTRIN_WINE_SH)
    set(results Z:${results})  # the Unix root as Wine names it: "/..." alone is relative there
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_output=json:${results}/${name}.json)
  if(VELTRIN_WINE_SH)
    # A Windows build's test program runs under Wine, in the Wine tier with its prefix.
    set(T_LABEL wine)
    target_link_libraries(${name} PRIVATE -static)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${VELTRIN_WINE_SH})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT VELTRIN_WINEPREFIX=${VELTRIN_WINE_PREFIX}
                         FIXTURES_REQUIRED wine SKIP_REGULAR_EXPRESSION "SKIPPED: Wine is not installed")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
  if(T_LABEL STREQUAL "integration" AND NOT T_RESOURCE_LOCK)
    set(T_RESOURCE_LOCK veltrin_tunnel)
  endif()
  if(T_LABEL STREQUAL "ui")
    list(APPEND T_RESOURCE_LOCK ${VELTRIN_DISPLAY_LOCK})
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# veltrin_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only in the fuzz build.
# scripts/test runs each for a bounded time; tests/fuzz/corpus/NAME holds its seeds.
# Interface tests share one X display, where a window shown by one program takes the keyboard
# focus from another's: they take turns.
set(VELTRIN_DISPLAY_LOCK veltrin_display)

function(veltrin_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELTRIN_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

if(VELTRIN_FUZZ)
  # Debug information comes from the build type (scripts/test keeps line tables only, which is
  # all the sanitizers' reports use).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
if(NOT VELTRIN_PORTABLE_ONLY)
  find_package(GTest REQUIRED)
  find_package(PkgConfig REQUIRED)
endif()
