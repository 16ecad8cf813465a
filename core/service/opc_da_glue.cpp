#include "core/service/opc_da_glue.h"

#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/service/server_ini.h"
#include "core/service/shell_calls.h"
#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/logfile.h"
#include "platform/opcda/registry.h"
#include "platform/thread.h"

namespace tarvik::core {

namespace opcda = plat::opcda;

namespace {

constexpr const char* kDetailLog = "OPC_log_m.txt";
constexpr const char* kServiceLog = "log_service.txt";
constexpr const char* kProbeLog = "OPC_Connect_Thread.txt";
// A lost server is reported (and probed) at most this often.
constexpr double kBadReportEveryMinutes = 2;

void SaveLog(const std::string& text, const char* file = kDetailLog) {
    if (Shell().savelog) plat::LogToFile(text, file);
}

// The probe of the servers that answered for none of their items. It works on its own copy of
// them, so a later ReadOPC can change the server table meanwhile.
class TOPC_Connect_Thread final : public plat::TThread {
  public:
    explicit TOPC_Connect_Thread(std::vector<TOpcProbeTarget> targets) : targets_(std::move(targets)) {}
    ~TOPC_Connect_Thread() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        if (Shell().savelog) LogToFileExe("OPC_Connect_Thread.start", kProbeLog);
        bool answered = false;
        for (const TOpcProbeTarget& target : targets_) {
            if (Terminated()) break;
            answered = ProbeOpcServer(target) || answered;
        }
        // One request for all: a second one within the minute would cancel the first.
        if (answered && !Terminated()) message_Must_RestartOPC();
        if (Shell().savelog) LogToFileExe("OPC_Connect_Thread.end", kProbeLog);
    }

  private:
    std::vector<TOpcProbeTarget> targets_;
};

struct TGlueState {
    std::mutex mutex;  // probes, the restart decision
    std::vector<std::unique_ptr<TOPC_Connect_Thread>> probes;
    rtl::TDateTime Last_bad_OPC_report = 0;  // main thread
};

TGlueState& Glue() {
    static TGlueState state;
    return state;
}

void StartProbe(std::vector<TOpcProbeTarget> targets) {
    TGlueState& g = Glue();
    std::lock_guard lock(g.mutex);
    // Finished probes are joined here; a running one goes on beside the new one.
    std::erase_if(g.probes, [](const std::unique_ptr<TOPC_Connect_Thread>& t) { return t->Finished(); });
    auto probe = std::make_unique<TOPC_Connect_Thread>(std::move(targets));
    probe->Start();
    g.probes.push_back(std::move(probe));
}

// Step 3 for one tag: the read of its item and the source path.
void ReadTag(TStore& store, std::int32_t n) {
    Tx2& tag = store.Tags[n];
    const std::string name = tag.perem.Get();
    const std::int32_t number = tag.OPCNumber;
    const bool hasItem = number >= 1 && number <= store.OPC_item_count;
    OPCtype* item = hasItem ? &store.OPC_items[number] : nullptr;
    OPCservertype* server = nullptr;
    if (item && item->It_number >= 1 && item->It_number <= store.OPC_connection_count)
        server = &store.OPC_connections[item->It_number];

    bool readOk = false;
    opcda::TOpcItemState state;
    try {
        if (server && server->GroupIf) {
            std::vector<opcda::TOpcItemState> values;
            std::vector<opcda::HRESULT> errors;
            const opcda::HRESULT hr =
                server->GroupIf->Read(opcda::OPC_DS_CACHE, {item->ItemHandle}, values, errors);
            readOk = opcda::Succeeded(hr) && errors.size() == 1 && opcda::Succeeded(errors[0]) &&
                     values.size() == 1;
            if (readOk) state = values[0];
        }
    } catch (const std::exception& e) {
        SaveLog(std::string(" exception if ReadOPCGroupItemValue ") + e.what() + " " + typeid(e).name(),
                kServiceLog);
    } catch (...) {
        SaveLog(" exception if ReadOPCGroupItemValue  ", kServiceLog);
    }

    const rtl::TDateTime now = rtl::Now();
    if (!readOk) {
        SaveLog(" Failed to read value " + name + " synchronously");
        tag.opc_OK = false;
        if (item) {
            item->opc_OK = false;
            item->ConnectOK = false;
        }
        SetNewValueToPeremNomer(name, n, "???", 0, 0, kQualityBad, now, now);
        return;
    }
    if (item) {
        item->ConnectOK = true;
        item->opc_OK = true;
    }
    std::string text;
    double value = 0;
    if ((state.wQuality & opcda::OPC_QUALITY_MASK) == opcda::OPC_QUALITY_GOOD &&
        opcda::OpcValueText(state.vDataValue, state.wQuality, text, value)) {
        tag.opc_OK = true;
        SetNewValueToPeremNomer(name, n, text, value, 0, kQualityGood, now, now);
    } else {
        SetNewValueToPeremNomer(name, n, "??", 0, 0, kQualityBad, now, now);
    }
}

}  // namespace

void LogToFileExe(const std::string& Text, const std::string& FileName) {
    plat::LogToFile(Text, FileName);
}

bool OpcReadDue(rtl::TDateTime now, bool readSynchronously) {
    if (readSynchronously) return true;
    int hour = 0, min = 0, sec = 0, msec = 0;
    rtl::DecodeTime(now, hour, min, sec, msec);
    return sec == 30 && min % 10 == 0;
}

void Second_tick_OPC() {
    if (OpcReadDue(rtl::Now(), Load_ini_OPC().ReadSynchronously)) ReadOPC();
}

void ReadOPC() {
    SaveLog(" Start ReadOPC  ");
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        if (store.Tags[n].slot != kSlotOpcDa) continue;
        try {
            ReadTag(store, n);
        } catch (...) {
            // One tag's failure (of the source path) does not stop the others.
        }
    }
    for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) store.OPC_connections[k].OK = false;
    for (std::int32_t i = 1; i <= store.OPC_item_count; ++i) {
        const OPCtype& item = store.OPC_items[i];
        if (item.opc_OK && item.It_number >= 1 && item.It_number <= store.OPC_connection_count)
            store.OPC_connections[item.It_number].OK = true;
    }
    // Every server without a good item is probed, each from its own copy.
    std::vector<TOpcProbeTarget> lost;
    for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
        const OPCservertype& s = store.OPC_connections[k];
        if (!s.OK) lost.push_back({s.ComputerName, s.ServerName, s.Server_GUID_Remote});
    }
    TGlueState& g = Glue();
    const rtl::TDateTime now = rtl::Now();
    if (!lost.empty() && now > g.Last_bad_OPC_report + kBadReportEveryMinutes * rtl::kOneMinute) {
        g.Last_bad_OPC_report = now;
        for (const TOpcProbeTarget& t : lost)
            SaveLog(" Bad Connection with OPC server " + t.ServerName + " on " + t.ComputerName +
                    " GUID is " + opcda::GuidToString(t.Server_GUID_Remote));
        StartProbe(std::move(lost));
    }
    SaveLog(" Stop ReadOPC  ");
}

bool ProbeOpcServer(const TOpcProbeTarget& target) {
    try {
        opcda::TGUID clsid;
        bool known = false;
        if (!target.ComputerName.empty()) {
            if (!target.ServerName.empty() && target.ServerName[0] == '{')
                known = opcda::StringToGuid(target.ServerName, clsid);
            else if (!target.Server_GUID_Remote.IsNull()) {
                clsid = target.Server_GUID_Remote;
                known = true;
            }
        } else {
            known = opcda::Succeeded(opcda::CLSIDFromProgID("", target.ServerName, clsid));
        }
        if (!known) return false;
        std::shared_ptr<opcda::IOPCServer> server;
        return opcda::Succeeded(opcda::CreateServerInstance(target.ComputerName, clsid, server)) && server;
    } catch (...) {
        return false;  // a failed probe is silent
    }
}

void message_Must_RestartOPC() {
    plat::LogToFile(rtl::TimeToStr(rtl::Now()) + " message_Must_RestartOPC  ", kServiceLog);
    TGlueState& g = Glue();
    std::lock_guard lock(g.mutex);
    Shell().OPC_restart_request = false;
    const rtl::TDateTime now = rtl::Now();
    if (now > Last_OPC_restart.load() + rtl::kOneMinute) {
        Last_OPC_restart = now;
        Shell().OPC_restart_request = true;
    }
}

void DeleteOPC() {
    SaveLog(rtl::TimeToStr(rtl::Now()) + " DeleteOPC  ");
    try {
        TStore& store = Store();
        if (Load_ini_OPC().DataCallback)
            for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
                OPCservertype& s = store.OPC_connections[k];
                if (s.GroupIf) s.GroupIf->UnadviseDataCallback(s.AsyncConnection);
            }
        for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
            OPCservertype& s = store.OPC_connections[k];
            if (s.ServerIf) {
                const opcda::HRESULT hr = s.ServerIf->RemoveGroup(s.GroupHandle, false);
                plat::LogToFile(opcda::Succeeded(hr) ? " Removed group  " : " Unable to remove group  ",
                                kServiceLog);
            }
            s.GroupIf.reset();
            s.AdviseSink.reset();
            s.OPCDataCallback.reset();
            s.ServerIf.reset();
        }
        plat::LogToFile(" OPC deleted  ", kServiceLog);
    } catch (const std::exception& e) {
        plat::LogToFile(std::string("Error OPC deleted ") + e.what(), kServiceLog);
    }
}

void Terminate_OPC_connect_threads() {
    TGlueState& g = Glue();
    std::vector<std::unique_ptr<TOPC_Connect_Thread>> probes;
    {
        std::lock_guard lock(g.mutex);
        probes.swap(g.probes);
    }
    for (auto& p : probes) p->Terminate();
    probes.clear();  // joins each
}

void ResetOpcGlue() {
    Terminate_OPC_connect_threads();
    Glue().Last_bad_OPC_report = 0;
}

}  // namespace tarvik::core
