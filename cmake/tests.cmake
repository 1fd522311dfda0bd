# Test layers: C++ unit tests (gtest), the built program over real sockets (node),
# the page module in node, and the page in a real browser (Playwright).
# The Windows build has its own: the unit tests and Kavelin.exe under Wine.
if(WIN32)
  include(cmake/windows_tests.cmake)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${unit_sources})
target_link_libraries(unit_tests PRIVATE kavelin GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST)

find_program(NODE node REQUIRED)
set(node_env
    "KAVELIN_BIN=$<TARGET_FILE:Kavelin>"
    "KAVELIN_ROOT=${CMAKE_SOURCE_DIR}"
    "KAVELIN_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
    "NODE_PATH=${CMAKE_SOURCE_DIR}/node_modules")

# A test file whose name ends in .port.test.js starts programs on the fixed port 47956;
# those files run one at a time. Every other program under test is started on a free port.
function(add_node_tests layer)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.test.js)
  foreach(file ${files})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.test\\.js$" "" name "${name}")
    set(zones "")
    if(layer STREQUAL "web")
      set(zones UTC America/New_York)
    else()
      set(zones "-")
    endif()
    foreach(zone ${zones})
      set(test_name "${layer}/${name}")
      set(env ${node_env})
      if(NOT zone STREQUAL "-")
        set(test_name "${test_name}@${zone}")
        list(APPEND env "TZ=${zone}")
      endif()
      add_test(NAME ${test_name}
               COMMAND ${NODE} --test ${file}
               WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
      if(name MATCHES "\\.port$")
        set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK port47956)
      endif()
    endforeach()
  endforeach()
endfunction()

add_node_tests(http)
add_node_tests(web)
add_node_tests(e2e)
