# Helpers shared by every directory.

# tw_test(<name> SOURCES ... LIBS ... [THREADED])
# One GoogleTest executable for a directory. THREADED tests also run in the
# ThreadSanitizer build (ctest -L threads). With TW_TESTS_O0 the test
# sources are compiled without optimization: GoogleTest's macros cost four
# to six times as much to compile at -O2 under the sanitizers, while the
# libraries and programs they test stay optimized.
function(tw_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(TW_TESTS_O0)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} tw_testsupport GTest::gtest)
  set(labels unit)
  if(T_THREADED)
    set(labels threads)
    set_property(GLOBAL APPEND PROPERTY TW_THREADED_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()

# A target that builds only the threaded test executables, for the
# ThreadSanitizer run.
function(tw_finish_threaded_tests)
  get_property(tests GLOBAL PROPERTY TW_THREADED_TESTS)
  add_custom_target(threaded_tests)
  if(tests)
    add_dependencies(threaded_tests ${tests})
  endif()
endfunction()
