# tarvik_add_test(NAME <target> SOURCES <files...> LIBS <libs...> [LABEL <label>] [LOCK <resource>])
# Builds one GoogleTest program and registers each of its cases with CTest under one label:
# unit (the default), peer, gui, browser, or concurrency for unit tests of threads, which the
# ThreadSanitizer build runs again (target concurrency_tests).
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

function(tarvik_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # LOCK: cases of programs that name the same resource never run at the same time.
  if(T_LOCK)
    set(T_LOCK_PROPERTY RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} ${T_LOCK_PROPERTY}
    DISCOVERY_TIMEOUT 60)
  if(T_LABEL STREQUAL "concurrency")
    add_dependencies(concurrency_tests ${T_NAME})
  endif()
endfunction()
