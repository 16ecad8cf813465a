# Archive databases and SQL threads: the SQL access layer over SOCI (back ends loaded by name),
# the archive schema and writers, the script connectors' SQL threads.
find_library(SOCI_CORE_LIBRARY soci_core REQUIRED)

target_sources(tarvik_core PRIVATE
  archive_db.cpp
  archive_writers.cpp
  sql_db.cpp
  sql_threads.cpp
)
target_link_libraries(tarvik_core PRIVATE ${SOCI_CORE_LIBRARY} ${CMAKE_DL_LIBS})

tarvik_add_test(NAME archive_tests
  SOURCES tests/archive_schema_test.cpp
  LIBS tarvik_core)

tarvik_add_test(NAME sql_thread_tests
  SOURCES tests/sql_thread_test.cpp
  LIBS tarvik_core)

# The same scenarios on real PostgreSQL and MariaDB servers started for the test.
tarvik_add_test(NAME archive_peer_tests
  SOURCES tests/archive_peer_test.cpp
  LIBS tarvik_core tarvik_db_peers
  LABEL peer)

tarvik_add_test(NAME sql_thread_peer_tests
  SOURCES tests/sql_thread_peer_test.cpp
  LIBS tarvik_core tarvik_db_peers
  LABEL peer)
