# Service shell: the service class, its loop and timers, the interfaces to later subsystems.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

target_sources(tarvik_core PRIVATE
  diag_reply.cpp
  folder_path.cpp
  service.cpp
  service_state.cpp
  services.cpp
  shell_calls.cpp
  shell_calls_pending.cpp
)
target_link_libraries(tarvik_core PUBLIC PkgConfig::HTTPLIB PRIVATE PkgConfig::SYSTEMD)

tarvik_add_test(NAME service_tests
  SOURCES
    tests/service_loop_test.cpp
    tests/service_timers_test.cpp
    tests/service_diag_test.cpp
    tests/service_start_test.cpp
  LIBS tarvik_core)

# The daemon itself, started on a temporary home folder.
tarvik_add_test(NAME service_daemon_tests
  SOURCES tests/service_daemon_test.cpp
  LIBS tarvik_core)
target_compile_definitions(service_daemon_tests PRIVATE
  TARVIKSRV_PATH="$<TARGET_FILE:tarviksrv>")
add_dependencies(service_daemon_tests tarviksrv)
