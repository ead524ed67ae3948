# One CTest test per GoogleTest suite of a test executable, or per run of its small suites,
# labelled with the executable's subsystem: `ctest -L footage` runs one subsystem,
# `ctest -R PlaybackFeedTest` the test that holds that suite.
#
# A suite's tests run in one process, as GoogleTest runs them. One process per test would start
# the executables some 2,300 times: under the sanitizers each start (mapping and registering
# a hundred megabytes of instrumented code and check data, and the leak scan of it at exit) costs
# half a second, more than most tests, and the sanitizer test phase took three times as long. For
# the same reason consecutive suites of one executable that together hold at most
# REELO_TEST_GROUP_TESTS tests share a process (most suites hold one to eight tests): a test's
# windows, settings and threads must be gone when it ends, whichever suite comes next, and every
# executable passes when run whole. A failing test is named in the process's output, which ctest
# shows on failure.
#
# The suites are listed from the built executable (--gtest_list_tests) after every link, as
# gtest_discover_tests lists single tests.
set(REELO_TEST_GROUP_TESTS 16 CACHE STRING
    "Consecutive GoogleTest suites holding at most this many tests together run as one CTest test (1: one per suite)")

set(REELO_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

#
# reelo_add_gtest_suites(<target> <label> [FIXTURE <name> ENVIRONMENT <VAR=value>]): with a fixture,
# every test requires that CTest fixture (its setup runs first) and runs with the variable set.
function(reelo_add_gtest_suites target label)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "FIXTURE;ENVIRONMENT" "")
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    # Listed again whenever the executable was linked again (or the file is missing).
    add_custom_command(OUTPUT ${ctest_file}
        COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${ctest_file}
                -D LABEL=${label} -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
                -D GROUP_TESTS=${REELO_TEST_GROUP_TESTS}
                "-D FIXTURE=${arg_FIXTURE}" "-D ENVIRONMENT=${arg_ENVIRONMENT}"
                -P ${REELO_GTEST_SUITES_SCRIPT}
        DEPENDS ${target} ${REELO_GTEST_SUITES_SCRIPT}
        VERBATIM)
    add_custom_target(${target}_suites ALL DEPENDS ${ctest_file})
    # Until the first build the file is missing: CTest then lists nothing for the executable.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
