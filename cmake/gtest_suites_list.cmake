# Writes the CTest file of one test executable: an add_test per GoogleTest suite it lists.
#   cmake -D EXECUTABLE=<test program> -D OUTPUT=<ctest file> -D LABEL=<label>
#         -D WORKING_DIRECTORY=<folder> [-D FIXTURE=<name> -D ENVIRONMENT=<VAR=value>]
#         -P gtest_suites_list.cmake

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
set(content "")
set(count 0)
set(suite "")
# Until CTest has timed a tree's tests (Testing/Temporary/CTestCostData.txt), a suite's cost is the
# number of its tests: CTest starts the costliest first, so that a cold run does not end with one
# long suite running while the other cores wait.
macro(end_suite)
    if(suite)
        string(APPEND content
            "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] "
            "LABELS [==[${LABEL}]==] COST ${tests})\n")
        if(FIXTURE)
            string(APPEND content
                "set_tests_properties([==[${suite}]==] PROPERTIES FIXTURES_REQUIRED [==[${FIXTURE}]==] "
                "ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
        endif()
        math(EXPR count "${count} + 1")
    endif()
endmacro()
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
        end_suite()
        set(suite ${CMAKE_MATCH_1})
        set(tests 0)
    elseif(suite AND line MATCHES "^  [^ ]")
        math(EXPR tests "${tests} + 1")
    endif()
endforeach()
end_suite()
if(count EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()
file(WRITE ${OUTPUT} "${content}")
