# Central tag store: tags, name index, global tables, script variables, text helpers.
target_sources(tarvik_core PRIVATE
  tag_store.cpp
  store_text.cpp
  subj_tx.cpp
)

tarvik_add_test(NAME tag_store_tests
  SOURCES
    tests/tag_store_test.cpp
    tests/store_text_test.cpp
    tests/subj_tx_test.cpp
  LIBS tarvik_core)

tarvik_add_test(NAME tag_store_concurrency_tests
  SOURCES tests/tag_value_concurrency_test.cpp
  LIBS tarvik_core
  LABEL concurrency)
