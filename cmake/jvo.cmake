# Build helpers shared by every component.

# A shared library deliverable: the target keeps the deliverable's name,
# the file gets the lower-case form, because module loaders lower-case the
# name they are given when they form the file name.
function(jvo_shared_library name)
  add_library(${name} SHARED ${ARGN})
  string(TOLOWER ${name} lower)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${lower})
endfunction()

# A test program: one GoogleTest executable whose tests ctest runs one per
# process, each in a fresh temporary directory with a scrubbed environment
# (see base/tests/support/test_main.cpp).
#   jvo_test(NAME SOURCES a.cpp b.cpp LIBS JVO LABELS multiproc slow TIMEOUT 120)
# Without BUILD_TESTING the test and benchmark programs stay defined but out
# of the default build: `make run` builds only what it runs.
if(BUILD_TESTING)
  set(JVO_TEST_BUILD "")
else()
  set(JVO_TEST_BUILD EXCLUDE_FROM_ALL)
endif()
# `cmake --build <dir> --target benchmarks` builds every benchmark program.
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()

function(jvo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${JVO_TEST_BUILD} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} jvo_testmain GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  # A suite whose name ends in "Child" holds helpers that a test runs in a
  # child process (with --gtest_filter); ctest does not run them itself, or
  # it would report them as skipped in every run and hide real skips.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Child.*"
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set by a script that ctest includes after the discovery, when
  # the test names are known: a list of labels does not survive the
  # discovery's property list (it splits at the semicolons).
  if(T_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# A benchmark program (Google Benchmark), built into build/<kind>/bench.
# Name benchmarks "<case>/ours" and "<case>/peer": the main routine prints
# the ratio of each pair after the run.
function(jvo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${JVO_TEST_BUILD} ${B_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/bench/bench_main.cpp)
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# A libFuzzer target (JVO_FUZZ builds), built into build/<kind>/fuzz and
# part of the `fuzzers` target.
#   jvo_fuzz(NAME SOURCES a.cpp LIBS JVO)
if(JVO_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(jvo_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endfunction()
