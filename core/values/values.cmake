# Value paths: source path, command path, change handler, lock watchdog, archive statements,
# and the interfaces of the value consumers.
target_sources(tarvik_core PRIVATE
  archive_queue.cpp
  archive_sql.cpp
  change_handler.cpp
  command_path.cpp
  lock_watchdog.cpp
  source_path.cpp
  value_consumers.cpp
)

tarvik_add_test(NAME value_paths_tests
  SOURCES
    tests/source_path_test.cpp
    tests/command_path_test.cpp
    tests/change_handler_test.cpp
    tests/archive_sql_test.cpp
  LIBS tarvik_core)

tarvik_add_test(NAME value_paths_concurrency_tests
  SOURCES tests/lock_watchdog_test.cpp tests/change_handler_concurrency_test.cpp
  LIBS tarvik_core
  LABEL concurrency)
