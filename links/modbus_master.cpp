#include "links/modbus_master.h"

#include "core/service/server_ini.h"
#include "modbus/modbus_cfg.h"
#include "modbus/poll_thread.h"

namespace tarvik::links {

namespace {

// Reads of one poll thread that may wait for the main loop before the thread waits; and the
// period in which the main loop gathers the reads of every thread (their latency at most).
constexpr std::size_t kReadsInFlight = 512;
constexpr std::chrono::milliseconds kGatherReads{5};

}  // namespace

TServerModbusMaster::TServerModbusMaster(plat::TMainLoop& loop, modbus::TModbusTables& tables)
    : loop_(loop), t_(tables), binding_(tables), polling_(tables) {}

TServerModbusMaster::~TServerModbusMaster() { StopPolling(); }

void TServerModbusMaster::StopPolling() {
    polling_.Stop_Polling();
    handOver_.reset();  // closes: what the stopped threads handed over is not stored
}

bool TServerModbusMaster::HandOverResults(std::vector<modbus::TGroupReadResult>&& visit) {
    const std::int32_t j = visit.front().Number_of_Thread;
    const std::size_t reads = visit.size();
    const auto& thread = polling_.Thread(j);
    // The thread gives the wait up when it is asked to end, so stop never waits on it.
    return handOver_->Post(
        j,
        [this, visit = std::move(visit)] {
            for (const modbus::TGroupReadResult& result : visit) binding_.StoreModbusGroupResult(result);
            storedReads_.fetch_add(visit.size(), std::memory_order_relaxed);
        },
        reads, [&thread] { return thread.Terminated(); });
}

std::int32_t TServerModbusMaster::Load_Modbus_cfg(const std::string& fileName) {
    StopPolling();  // the threads never see the tables change under them
    t_.Reset();
    modbus::Load_Modbus_cfg(fileName, t_);
    return t_.Kol_ModBus_dev;
}

void TServerModbusMaster::BindModbusRegistersToTags() { binding_.BindModbusRegistersToTags(); }

void TServerModbusMaster::Start_Polling(std::string& errors) {
    t_.Opros_is_Work = true;
    t_.Use_TCP_client_thread = true;
    // The settings of cnf.ini: the exchange log switch (the diagnostic page switches both copies
    // while the threads run) and the relay password.
    t_.Save_Obmen_v_File = core::Save_Obmen_v_File.load();
    t_.Pwd_bzp_default = core::Pwd_bzp_default.value_or(modbus::kRelayDefaultPassword);
    StopPolling();
    handOver_ = std::make_unique<modbus::THandOverQueue>(loop_, kReadsInFlight, kGatherReads);
    polling_.Start_Polling(errors, [this](std::vector<modbus::TGroupReadResult>&& visit) {
        return HandOverResults(std::move(visit));
    });
}

void TServerModbusMaster::Stop_Polling() { StopPolling(); }

void TServerModbusMaster::Free_tcp_cl_mode_servers(std::string&) { polling_.Free_tcp_cl_mode_servers(); }

std::vector<core::TTcpClientModeListenerDiag> TServerModbusMaster::TcpClientModeListeners() const {
    std::vector<core::TTcpClientModeListenerDiag> listeners;
    for (auto& state : polling_.ClientModeListeners()) listeners.push_back({state.port, std::move(state.peers)});
    return listeners;
}

void TServerModbusMaster::WriteModbusTag(std::int32_t nomer, const std::string& value) {
    binding_.WriteModbusTag(nomer, value);
}

void TServerModbusMaster::ApplyModbusSettings() {
    if (polling_.Running()) binding_.TakeQueuedModbusWrite();
}

}  // namespace tarvik::links
