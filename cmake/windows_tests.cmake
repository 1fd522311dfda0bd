# The Windows tests, run under Wine by scripts/test-windows.sh (which makes the Wine prefix and
# the display): the unit tests with the Win32 side of the seam, the check of the program file,
# and Kavelin.exe itself over real sockets through the harness of tests/http/: the whole
# black-box suite of tests/http/ and the tests of tests/windows/, with a recording stand-in for
# the programs it starts.

# GoogleTest from Debian's source, compiled for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
include(GoogleTest)

# These unit test files test the Linux side of the seam (XDG folders, permission bits, symbolic
# links, paths with "/"); tests/windows/ holds the same cases for the Windows side. The copy
# route's test puts the output folder under a HOME of its own, which only the Linux side reads;
# so do the routes of the out-of-memory test, and the launcher's test runs /bin/sh.
set(linux_only_unit_tests shell_test.cpp safe_names_test.cpp put_route_test.cpp new_file_test.cpp
    out_of_memory_test.cpp run_deadline_test.cpp)
file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
foreach(name ${linux_only_unit_tests})
  list(REMOVE_ITEM unit_sources ${CMAKE_SOURCE_DIR}/tests/unit/${name})
endforeach()
file(GLOB windows_unit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*_test.cpp)

# The program the tests start in place of a browser or Explorer: it records how it was started.
add_executable(standin WIN32 ${CMAKE_SOURCE_DIR}/tests/windows/standin.cpp)
target_link_libraries(standin PRIVATE kavelin_windows shell32)

# The program's HTTP client alone, for the HTTPS tests (tests/windows/https.test.js).
add_executable(fetch ${CMAKE_SOURCE_DIR}/tests/windows/fetch.cpp)
target_link_libraries(fetch PRIVATE kavelin crypt32)

add_executable(unit_tests ${unit_sources} ${windows_unit_sources})
target_link_libraries(unit_tests PRIVATE kavelin GTest::gtest_main ws2_32)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/windows)
add_dependencies(unit_tests standin)
# Listed when the tests run, so that building needs no Wine.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

add_test(NAME windows/program-file
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exe.py $<TARGET_FILE:Kavelin>)

# The black-box suite of tests/http/ needs the test-only hooks (a free port for each program, the
# feeds' site root, the busy hold, the print jobs' clock, a short PDF deadline), which the
# program as it ships lacks. So the same sources are built once more with them into a second
# Kavelin.exe, in hooks/; the tests of tests/windows/ run the one that ships.
get_target_property(program_sources kavelin SOURCES)
add_library(kavelin_hooks STATIC ${program_sources})
foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
  get_target_property(value kavelin ${property})
  if(value)
    set_property(TARGET kavelin_hooks PROPERTY ${property} "${value}")
  endif()
  get_target_property(value kavelin INTERFACE_${property})
  if(value)
    set_property(TARGET kavelin_hooks PROPERTY INTERFACE_${property} "${value}")
  endif()
endforeach()
target_compile_definitions(kavelin_hooks PUBLIC KAVELIN_TEST_HOOKS=1)
add_executable(kavelin_hooks_program WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(kavelin_hooks_program PRIVATE kavelin_hooks kavelin_assets)
set_target_properties(kavelin_hooks_program PROPERTIES OUTPUT_NAME Kavelin
                                                       RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hooks)
kavelin_windows_program(kavelin_hooks_program)

# The programs the harness of tests/http/ runs under Wine: the program itself, and the stand-in
# it copies into place as Edge, rundll32 and explorer.
find_program(NODE node REQUIRED)
set(wine_env
    "KAVELIN_ROOT=${CMAKE_SOURCE_DIR}"
    "KAVELIN_BUILD=${CMAKE_BINARY_DIR}"
    "KAVELIN_STANDIN=$<TARGET_FILE:standin>"
    "KAVELIN_FETCH=$<TARGET_FILE:fetch>"
    "KAVELIN_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
    "NODE_PATH=${CMAKE_SOURCE_DIR}/node_modules")

# One ctest test per test file; files named *.port.test.js use the fixed port 47956 and run one
# at a time.
function(add_wine_tests layer program)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.test.js)
  foreach(file ${files})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.test\\.js$" "" name "${name}")
    add_test(NAME ${layer}/${name} COMMAND ${NODE} --test ${file}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${layer}/${name} PROPERTIES ENVIRONMENT
                                                     "KAVELIN_BIN=${program};${wine_env}" TIMEOUT 600)
    if(name MATCHES "\\.port$")
      set_tests_properties(${layer}/${name} PROPERTIES RESOURCE_LOCK port47956)
    endif()
  endforeach()
endfunction()

add_wine_tests(http $<TARGET_FILE:kavelin_hooks_program>)
add_wine_tests(windows $<TARGET_FILE:Kavelin>)
