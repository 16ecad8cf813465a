# Start-all and stop-all sequences, saved tag state, start-up preparation of tags, the
# one-second work, the server's INI files, tag groups and transliteration.
target_sources(tarvik_core PRIVATE
  saved_state.cpp
  server_ini.cpp
  start_all.cpp
  start_stop_flags.cpp
  start_stop_web.cpp
  stop_all.cpp
  tag_groups.cpp
  tag_preparation.cpp
  timer1_work.cpp
  translit.cpp
)

tarvik_add_test(NAME start_stop_tests
  SOURCES
    tests/saved_state_test.cpp
    tests/server_ini_test.cpp
    tests/tag_groups_test.cpp
    tests/translit_test.cpp
    tests/timer1_test.cpp
  LIBS tarvik_core)

# The sequences with worker threads, in process and in the daemon; run again under TSan.
tarvik_add_test(NAME start_stop_concurrency_tests
  SOURCES tests/start_all_test.cpp
  LIBS tarvik_core
  LABEL concurrency)
target_compile_definitions(start_stop_concurrency_tests PRIVATE
  TARVIKSRV_PATH="$<TARGET_FILE:tarviksrv>")
add_dependencies(start_stop_concurrency_tests tarviksrv)
