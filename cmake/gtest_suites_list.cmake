# Writes the CTest file of one test executable: an add_test per GoogleTest suite it lists, or per
# run of consecutive small suites that together hold at most GROUP_TESTS tests.
#   cmake -D EXECUTABLE=<test program> -D OUTPUT=<ctest file> -D LABEL=<label>
#         -D WORKING_DIRECTORY=<folder> -D GROUP_TESTS=<tests>
#         [-D FIXTURE=<name> -D ENVIRONMENT=<VAR=value>] -P gtest_suites_list.cmake

execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
    WORKING_DIRECTORY ${WORKING_DIRECTORY}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Suite lines start in the first column and end with a dot, perhaps followed by a comment
# ("Sizes/PictureTest.  # TypeParam = ..."); test lines are indented. List separators in the
# comments are taken out before the text is split into lines.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
if(NOT GROUP_TESTS GREATER 0)
    set(GROUP_TESTS 1)
endif()

# The suites with the number of their tests, in the order the executable lists them.
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
        if(suite)
            list(APPEND suites "${suite}" ${tests})
        endif()
        set(suite ${CMAKE_MATCH_1})
        set(tests 0)
    elseif(suite AND line MATCHES "^  [^ ]")
        math(EXPR tests "${tests} + 1")
    endif()
endforeach()
if(suite)
    list(APPEND suites "${suite}" ${tests})
endif()

# One CTest test per group of suites: its name is theirs joined by "+" (so that `ctest -R <suite>`
# still finds a suite), its filter selects them all. Until CTest has timed a tree's tests
# (Testing/Temporary/CTestCostData.txt), a test's cost is its number of tests: CTest starts the
# costliest first, so that a cold run does not end with one long suite running while the other
# cores wait.
set(content "")
set(count 0)
set(group_names "")
set(group_filter "")
set(group_tests 0)
macro(end_group)
    if(group_names)
        string(JOIN "+" name ${group_names})
        string(JOIN ":" filter ${group_filter})
        string(APPEND content
            "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] "
            "LABELS [==[${LABEL}]==] COST ${group_tests})\n")
        if(FIXTURE)
            string(APPEND content
                "set_tests_properties([==[${name}]==] PROPERTIES FIXTURES_REQUIRED [==[${FIXTURE}]==] "
                "ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
        endif()
        math(EXPR count "${count} + 1")
        set(group_names "")
        set(group_filter "")
        set(group_tests 0)
    endif()
endmacro()
list(LENGTH suites length)
if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(index RANGE 0 ${last} 2)
        math(EXPR next "${index} + 1")
        list(GET suites ${index} suite)
        list(GET suites ${next} tests)
        math(EXPR together "${group_tests} + ${tests}")
        if(together GREATER GROUP_TESTS)
            end_group()
        endif()
        list(APPEND group_names "${suite}")
        list(APPEND group_filter "${suite}.*")
        math(EXPR group_tests "${group_tests} + ${tests}")
    endforeach()
    end_group()
endif()
if(count EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()
file(WRITE ${OUTPUT} "${content}")
