# Helpers that give every library and test of the project the same settings.

# -Wno-dangling-pointer: GCC 12 misreads the iterator bookkeeping of juce::ListenerList.
set(QUORVALEN_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-dangling-pointer)

# quorvalen_add_library(<name> [UNITY] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose include root is the repository, so headers are included
# by their path from the top ("core/Time.h").
function(quorvalen_add_library name)
    cmake_parse_arguments(ARG "UNITY" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${QUORVALEN_WARNING_FLAGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    if(ARG_UNITY)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
endfunction()

# quorvalen_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [NEEDS_DISPLAY])
# A doctest executable whose test cases are registered with CTest one by one, so
# that CTest runs them in parallel.
function(quorvalen_add_test name)
    if(NOT QUORVALEN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "NEEDS_DISPLAY;UNITY" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${QUORVALEN_WARNING_FLAGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvalen_test_main doctest::doctest)
    if(ARG_UNITY)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
    if(ARG_NEEDS_DISPLAY)
        # One CTest entry under a virtual display; the cases run inside it.
        add_test(NAME ${name} COMMAND xvfb-run -a $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES LABELS "display;${ARG_LABELS}")
    else()
        include(doctest)
        set(properties "")
        if(ARG_LABELS)
            set(properties PROPERTIES LABELS "${ARG_LABELS}")
        endif()
        doctest_discover_tests(${name} TEST_PREFIX "${name}: " ${properties})
    endif()
endfunction()
