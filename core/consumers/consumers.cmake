# Formulas, alarms and acknowledgement, events log and history files.
target_sources(tarvik_core PRIVATE
  alarms.cpp
  alarms_json.cpp
  html_text.cpp
  events_log.cpp
  formula.cpp
  history_files.cpp
)

find_package(nlohmann_json 3 REQUIRED)
tarvik_add_test(NAME alarms_events_tests
  SOURCES
    tests/formula_test.cpp
    tests/alarms_test.cpp
    tests/events_log_test.cpp
    tests/history_files_test.cpp
  LIBS tarvik_core nlohmann_json::nlohmann_json)
target_compile_definitions(alarms_events_tests PRIVATE
  TARVIK_ALARM_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/alarms")

tarvik_add_test(NAME alarms_events_concurrency_tests
  SOURCES tests/history_files_concurrency_test.cpp
  LIBS tarvik_core
  LABEL concurrency)
