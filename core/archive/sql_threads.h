// One SQL thread per database connector of the scripts: it opens the connector's connection and
// executes the connector's queued statements one at a time, in order, reconnecting when the
// database goes away. While the database is away the statements wait in the queue, up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::plat {
class TLeaseLock;
}

namespace tarvik::core {

class TSqlConnection;
struct TDatabase_connections;

// The most statements a connector's queue keeps; past it the oldest are dropped and logged.
constexpr std::size_t kConnectorQueueLimit = 20000;

// Returns without waiting for the databases. Each connector's query lock is held for its thread's
// first opening, so a query made after the start waits for that opening to be tried.
void Start_SQL_threads();
// Ends and joins them (stop-all, before the connectors are freed).
void Stop_SQL_threads();

// Appends a statement to the queue of the first connector named `name`, under the queue lock
// (a lock held for more than two minutes is taken over). False for an unknown name.
bool AddSqlToConnectorQueue(std::string_view name, std::string statement);

// The connection of a connector (FDConnection_t), created by Start_SQL_threads; use it under the
// connector's section_t. nullptr before.
std::shared_ptr<TSqlConnection> Connector_connection(const TDatabase_connections& connector);

// The connector's query lock (section_t) held for one piece of work on its connection, taken
// over when its holder has kept it for more than two minutes. A holder that takes it over works
// on a fresh connection of the same target, because the late holder may still be using the old
// one; the late holder learns through StillHeld that its work no longer counts. Without a lock
// the work goes on unlocked.
class TConnectorQuery {
  public:
    explicit TConnectorQuery(TDatabase_connections& connector);
    ~TConnectorQuery();
    TConnectorQuery(const TConnectorQuery&) = delete;
    TConnectorQuery& operator=(const TConnectorQuery&) = delete;

    // The connection to work on; nullptr when the connector has none or the lock was already taken over.
    TSqlConnection* Connection() const { return connection_.get(); }
    // False once another holder has taken the lock over.
    bool StillHeld() const;
    // True when this holder took the lock over from a stale one.
    bool TookOver() const { return tookOver_; }

  private:
    std::shared_ptr<plat::TLeaseLock> lock_;
    std::uint64_t token_ = 0;
    bool tookOver_ = false;
    std::shared_ptr<TSqlConnection> connection_;
};

}  // namespace tarvik::core
