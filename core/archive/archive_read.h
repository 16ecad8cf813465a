// The read connections of the archive for the web server's archive documents: a few connections
// to archive database 0, created (not opened) by Start_archive_threads, each with its lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/archive/sql_db.h"
#include "platform/lease_lock.h"

namespace tarvik::core {

struct TArchiveReadConnection {
    TSqlConnection connection;  // open it on first use (Connected() tells)
    plat::TLeaseLock lock;      // hold it while using the connection
};

// 2 for MySQL and PostgreSQL, 1 for SQLite; 0 while the archive is not started.
std::int32_t Archive_read_count();
// Read connection i (0 .. Archive_read_count()-1); nullptr when there is none.
std::shared_ptr<TArchiveReadConnection> Archive_read_connection(std::int32_t i);

}  // namespace tarvik::core
