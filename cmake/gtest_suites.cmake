# One CTest test per GoogleTest suite of a test executable, labelled with the executable's
# subsystem: `ctest -L footage` runs one subsystem, `ctest -R PlaybackFeedTest` one suite.
#
# A suite's tests run in one process, as GoogleTest runs them. One process per test would start
# the executable some 1,900 times: under the sanitizers each start (relocating and registering
# a hundred megabytes of instrumented code, and the leak scan at exit) costs more than most
# tests, and the sanitizer test phase took three times as long. Running whole executables in one
# process is not done either: windows and settings of one suite's tests would meet the next
# suite's. A failing test is named in the suite's output, which ctest shows on failure.
#
# The suites are listed from the built executable (--gtest_list_tests) after every link, as
# gtest_discover_tests lists single tests.

set(REELO_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

#
# reelo_add_gtest_suites(<target> <label> [FIXTURE <name> ENVIRONMENT <VAR=value>]): with a fixture,
# every suite requires that CTest fixture (its setup runs first) and runs with the variable set.
function(reelo_add_gtest_suites target label)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "FIXTURE;ENVIRONMENT" "")
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    # Listed again whenever the executable was linked again (or the file is missing).
    add_custom_command(OUTPUT ${ctest_file}
        COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${ctest_file}
                -D LABEL=${label} -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
                "-D FIXTURE=${arg_FIXTURE}" "-D ENVIRONMENT=${arg_ENVIRONMENT}"
                -P ${REELO_GTEST_SUITES_SCRIPT}
        DEPENDS ${target} ${REELO_GTEST_SUITES_SCRIPT}
        VERBATIM)
    add_custom_target(${target}_suites ALL DEPENDS ${ctest_file})
    # Until the first build the file is missing: CTest then lists nothing for the executable.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
