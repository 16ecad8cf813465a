#include "links/modbus_master.h"

#include "core/service/server_ini.h"
#include "modbus/hand_over.h"
#include "modbus/modbus_cfg.h"
#include "modbus/poll_thread.h"

namespace tarvik::links {

TServerModbusMaster::TServerModbusMaster(plat::TMainLoop& loop, modbus::TModbusTables& tables)
    : loop_(loop), t_(tables), binding_(tables), polling_(tables) {}

TServerModbusMaster::~TServerModbusMaster() { polling_.Stop_Polling(); }

std::int32_t TServerModbusMaster::Load_Modbus_cfg(const std::string& fileName) {
    polling_.Stop_Polling();  // the threads never see the tables change under them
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
    polling_.Start_Polling(errors, [this](const modbus::TGroupReadResult& result) {
        // The thread gives the hand-over up when it is asked to end, so stop never waits on it.
        const auto& thread = polling_.Thread(result.Number_of_Thread);
        return modbus::HandOver(
            &loop_, [&] { binding_.StoreModbusGroupResult(result); }, [&thread] { return thread.Terminated(); });
    });
}

void TServerModbusMaster::Stop_Polling() { polling_.Stop_Polling(); }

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
