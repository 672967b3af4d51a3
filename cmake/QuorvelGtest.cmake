# Every GoogleTest case of a test program is a ctest test of its own,
# PREFIX.Suite.Case, so that each case passes or fails alone. The cases run
# through gtest_case.sh, which fails a case whose program ended before
# GoogleTest was done with it (a stray exit in the code under test),
# whatever the exit status.
#
# Under the sanitizers a process that opens a GL context costs most of a
# second (the leak check at exit above all), so there each program is one
# test, through the same launcher: a program that ends early still fails.
include(GoogleTest)

function(quorvel_gtest_cases target prefix)
  set(launcher ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_case.sh)
  if(QUORVEL_SANITIZE)
    add_test(NAME ${prefix} COMMAND ${launcher} $<TARGET_FILE:${target}>)
    return()
  endif()
  # gtest_discover_tests runs the program (listing and cases alike)
  # through the target's emulator, here the launcher.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." NO_PRETTY_VALUES ${ARGN})
endfunction()
