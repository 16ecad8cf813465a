# Project file main.gpr: reader, writer, line forms, comma texts, scrambled script texts,
# project settings.
target_sources(tarvik_core PRIVATE
  project_comma_text.cpp
  project_file_read.cpp
  project_file_write.cpp
  project_lines.cpp
  project_script_text.cpp
  project_settings.cpp
)

tarvik_add_test(NAME project_file_tests
  SOURCES
    tests/project_file_test.cpp
    tests/project_damage_test.cpp
    tests/project_lines_test.cpp
  LIBS tarvik_core)
target_compile_definitions(project_file_tests PRIVATE
  TARVIK_PROJECT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/project")
