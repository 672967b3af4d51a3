# Every GoogleTest case of a test program is a ctest test of its own,
# PREFIX.Suite.Case, so that each case passes or fails alone. The cases run
# through gtest_case.sh, which fails a case whose program ended before
# GoogleTest was done with it (a stray exit in the code under test),
# whatever the exit status.
include(GoogleTest)

function(quorvel_gtest_cases target prefix)
  # gtest_discover_tests runs the program (listing and cases alike)
  # through the target's emulator, here the launcher.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_case.sh)
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." NO_PRETTY_VALUES ${ARGN})
endfunction()
