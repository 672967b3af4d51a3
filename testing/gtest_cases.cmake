# SPDX-License-Identifier: BSD-3-Clause
# Every GoogleTest case of a test program is a ctest test of its own,
# PREFIX.Suite.Case, so that each case passes or fails alone. The cases run
# through gtest_case.sh, which fails a case whose program ended before
# GoogleTest was done with it (a stray exit in the code under test),
# whatever the exit status.
#
#   quorvel_gtest_cases(TARGET PREFIX [OWN_X] [ALWAYS_SPLIT] [gtest_discover_tests options])
#
# OWN_X runs each test process on a virtual X server of its own
# (testing/own_x.sh), for programs that open windows or GL contexts.
# Under the sanitizers a process that opens a GL context is slow to start
# and end (the leak check at exit above all), so there each program is one
# test, through the same launcher, and a program that ends early still
# fails; ALWAYS_SPLIT keeps one test per case there too, for programs that
# only drive other processes.
include(GoogleTest)

function(quorvel_gtest_cases target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 opt "OWN_X;ALWAYS_SPLIT" "" "")
  set(launcher ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtest_case.sh)
  if(opt_OWN_X)
    set(launcher ${QUORVEL_OWN_X} ${launcher})
  endif()
  if(QUORVEL_SANITIZE AND NOT opt_ALWAYS_SPLIT)
    add_test(NAME ${prefix} COMMAND ${launcher} $<TARGET_FILE:${target}>)
    return()
  endif()
  # gtest_discover_tests runs the program (listing and cases alike)
  # through the target's emulator, here the launcher.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." NO_PRETTY_VALUES
                       ${opt_UNPARSED_ARGUMENTS})
endfunction()
