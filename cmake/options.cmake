# Compile options shared by every target of the project.
add_library(torvane_options INTERFACE)
# Designated initializers leave the other fields at their defaults on purpose.
target_compile_options(torvane_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TORVANE_WERROR)
  target_compile_options(torvane_options INTERFACE -Werror)
endif()
if(TORVANE_SANITIZE)
  target_compile_options(torvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(torvane_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(torvane_options INTERFACE
  TORVANE_VERSION="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
  TORVANE_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")

# A test executable with its cases discovered by CTest.
function(torvane_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE torvane_options GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
