# tarvik_add_test(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# Builds one GoogleTest program and registers each of its cases with CTest.
# The label "concurrency" also puts the program into the target concurrency_tests,
# which the ThreadSanitizer build runs.
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

function(tarvik_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(concurrency_tests ${T_NAME})
  endif()
endfunction()
