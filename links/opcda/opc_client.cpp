#include "links/opcda/opc_client.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/base/service_state.h"
#include "core/service/server_ini.h"
#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/opcda/server_list.h"
#include "platform/logfile.h"
#include "platform/opcda/registry.h"
#include "platform/opcda/stream.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {

namespace opcda = plat::opcda;
using core::Store;
using core::TStore;

namespace {

constexpr const char* kDetailLog = "OPC_log_m.txt";
constexpr const char* kServiceLog = "log_service.txt";
constexpr const char* kGroupName = "MyGroupPP";

std::string TimeText() {
    return rtl::TimeToStr(rtl::Now());
}

// The detailed log, switched by savelog; every line begins with the time of day.
void Detail(const std::string& text) {
    if (core::Shell().savelog) plat::LogToFile(TimeText() + text, kDetailLog);
}
// The lines of the remote enumeration carry no time of day of their own.
void DetailUntimed(const std::string& text) {
    if (core::Shell().savelog) plat::LogToFile(text, kDetailLog);
}
// A failure: to the detailed log and always to log_service.txt.
void Failure(const std::string& text) {
    Detail(text);
    plat::LogToFile(TimeText() + text, kServiceLog);
}

std::string HResultText(opcda::HRESULT hr) {
    return "HRESULT " + rtl::IntToHex(static_cast<std::uint32_t>(hr), 8);
}

// Builds the server and item tables from the tags of kind 14 (step 3 of the connection).
void BuildTables(TStore& store) {
    const std::int32_t itemCapacity = static_cast<std::int32_t>(store.OPC_items.size()) - 1;
    const std::int32_t serverCapacity = std::min<std::int32_t>(
        core::kMaxOpcConnections, static_cast<std::int32_t>(store.OPC_connections.size()) - 1);
    const std::int32_t updateRate = core::Load_ini_OPC().OPCUpdateRate;
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.slot != core::kSlotOpcDa) continue;
        tag.OPCNumber = 0;
        const std::string name = tag.perem.Get();
        if (store.OPC_item_count >= itemCapacity) {
            plat::LogToFile("Ошибка OPC DA: таблица элементов OPC заполнена, тэг " + name + " не подключён",
                            kServiceLog);
            continue;
        }
        // A configured server of that name (the last one counts).
        const core::OPCservertype* configured = nullptr;
        for (std::int32_t c = 0;
             c < store.OPC_server_count && c < static_cast<std::int32_t>(store.OPC_servers.size()); ++c)
            if (store.OPC_servers[c].OBJ_OPC_Name == tag.AppName) configured = &store.OPC_servers[c];
        // A server already in the table that fits (the last fit counts).
        std::int32_t server = 0;
        for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
            const core::OPCservertype& s = store.OPC_connections[k];
            if ((s.ServerName == tag.AppName && s.ComputerName == tag.Path) || s.OBJ_OPC_Name == tag.AppName)
                server = k;
        }
        if (server == 0) {
            if (store.OPC_connection_count >= serverCapacity) {
                plat::LogToFile("Ошибка OPC DA: больше " + rtl::IntToStr(serverCapacity) +
                                    " серверов OPC, сервер " + tag.AppName + " тэга " + name +
                                    " не подключён",
                                kServiceLog);
                continue;
            }
            server = ++store.OPC_connection_count;
            core::OPCservertype& s = store.OPC_connections[server];
            s = core::OPCservertype{};
            if (configured) {
                s.ServerName = configured->ServerName;
                s.ComputerName = configured->ComputerName;
                s.OBJ_OPC_Name = configured->OBJ_OPC_Name;
                s.Interval = configured->Interval;
            } else {
                s.ServerName = tag.AppName;
                s.ComputerName = tag.Path;
                s.Interval = updateRate;
            }
        }
        const std::int32_t item = ++store.OPC_item_count;
        core::OPCtype& it = store.OPC_items[item];
        it = core::OPCtype{};
        it.NamePerem = name;
        it.OnChange = true;
        it.ItemName = tag.TopicName;
        it.NoPerem = n;
        it.It_number = server;
        tag.OPCNumber = item;
    }
}

// Connects one server of the table (step 5.1 / 5.2).
void ConnectServer(core::OPCservertype& s) {
    s.ServerIf.reset();
    if (s.ComputerName.empty()) {
        Detail(" Try to Connect to OPC server  " + s.ServerName);
        opcda::TGUID clsid;
        opcda::HRESULT hr = opcda::CLSIDFromProgID("", s.ServerName, clsid);
        if (opcda::Succeeded(hr)) hr = opcda::CreateServerInstance("", clsid, s.ServerIf);
        if (opcda::Failed(hr)) {
            s.ServerIf.reset();
            Failure(" exception Connect to OPC server  " + s.ServerName + "  " + HResultText(hr));
        }
        if (s.ServerIf) {
            Detail(" Connected to OPC server   " + s.ServerName);
            s.Connect = true;
        } else {
            Failure(" Unable to connect to OPC server  " + s.ServerName);
            s.Connect = false;
        }
        return;
    }
    std::string clsidText;
    opcda::TGUID clsid;
    bool known = false;
    if (!s.ServerName.empty() && s.ServerName[0] == '{') {
        known = opcda::StringToGuid(s.ServerName, s.Server_GUID_Remote);
        clsid = s.Server_GUID_Remote;
        clsidText = s.ServerName;
        Detail(" Connect to OPC server  " + s.ServerName + " by GUID " + s.ComputerName);
    } else {
        opcda::TOPCServerList list(
            s.ComputerName, false,
            {opcda::CATID_OPCDAServer20, opcda::CATID_OPCDAServer30, opcda::CATID_OPCDAServer10});
        list.Update();
        DetailUntimed(" -------- OPC servers on remote Computer " + s.ComputerName + " -------- ");
        for (int i = 0; i < list.Count(); ++i) {
            const std::string guid = opcda::GuidToString(list.GetCLSID(i));
            if (list.GetProgID(i) == s.ServerName) {
                DetailUntimed(" Find OPC server " + list.GetProgID(i) + " - " + guid);
                clsid = list.GetCLSID(i);
                clsidText = guid;
                known = true;
            }
            DetailUntimed(" " + rtl::IntToStr(i + 1) + "  " + list.GetProgID(i) + " - " + guid);
        }
    }
    if (known) {
        const opcda::HRESULT hr = opcda::CreateServerInstance(s.ComputerName, clsid, s.ServerIf);
        if (opcda::Failed(hr)) {
            s.ServerIf.reset();
            Failure(" exception Connect to remote OPC server  " + s.ServerName +
                    ". CompName: " + s.ComputerName + "  " + HResultText(hr));
        }
    } else {
        Failure(" Can not find OPC server  " + s.ServerName + " on computer " + s.ComputerName);
    }
    if (s.ServerIf) {
        Detail(" Connected to remote OPC server   " + s.ServerName + ". CompName: " + s.ComputerName + " " +
               clsidText);
        s.Connect = true;
    } else {
        Failure(" Unable to connect to remote OPC server    " + s.ServerName +
                ". CompName: " + s.ComputerName + " " + clsidText);
        s.Connect = false;
    }
}

void AddGroup(core::OPCservertype& s) {
    std::uint32_t revised = 0;
    const float deadband = 0.0f;
    const std::int32_t bias = 0;
    const opcda::HRESULT hr =
        s.ServerIf->AddGroup(kGroupName, true, static_cast<std::uint32_t>(std::max(s.Interval, 0)), 0, &bias,
                             &deadband, 0, s.GroupHandle, revised, s.GroupIf);
    if (opcda::Failed(hr) || !s.GroupIf) {
        s.GroupIf.reset();
        Failure(" Unable to add group to server   " + s.ServerName + " ");
        s.AddedGroup = false;
    } else {
        Detail(" Added group to server    " + s.ServerName + " ");
        s.AddedGroup = true;
    }
}

void AddItems(TStore& store) {
    for (std::int32_t n = 1; n <= store.OPC_item_count; ++n) {
        core::OPCtype& item = store.OPC_items[n];
        core::OPCservertype& s = store.OPC_connections[item.It_number];
        if (!s.GroupIf) continue;
        std::vector<opcda::TOpcItemResult> results;
        std::vector<opcda::HRESULT> errors;
        const opcda::HRESULT hr = s.GroupIf->AddItems(
            {{"", item.ItemName, true, static_cast<std::uint32_t>(n), opcda::VT_EMPTY}}, results, errors);
        if (opcda::Succeeded(hr) && errors.size() == 1 && opcda::Succeeded(errors[0]) &&
            results.size() == 1) {
            item.ItemHandle = results[0].hServer;
            item.ItemType = results[0].vtCanonicalDataType;
            Detail(" Added item to group: " + item.ItemName + " ");
        } else {
            Failure(" Unable to add item  to group  " + item.ItemName + " ");
        }
    }
}

void AdviseSinks(TStore& store) {
    for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
        core::OPCservertype& s = store.OPC_connections[k];
        s.AdviseSink = std::make_shared<TOPCAdviseSink>();
        opcda::HRESULT hr = opcda::E_NOINTERFACE;
        if (s.GroupIf) {
            opcda::TFormatEtc fmt;
            fmt.cfFormat = opcda::RegisterClipboardFormat("OPCSTMFORMATDATATIME");
            fmt.dwAspect = opcda::DVASPECT_CONTENT;
            fmt.lindex = -1;
            fmt.tymed = opcda::TYMED_HGLOBAL;
            hr = s.GroupIf->DAdvise(fmt, opcda::ADVF_PRIMEFIRST, s.AdviseSink, s.AsyncConnection);
        }
        if (opcda::Failed(hr))
            Failure(" Failed to set up IDataObject advise callback " + s.ServerName + " ");
        else
            Detail(" IDataObject advise callback established (OK) " + s.ServerName + " ");
    }
}

void AdviseDataCallbacks(TStore& store) {
    for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
        core::OPCservertype& s = store.OPC_connections[k];
        s.OPCDataCallback = std::make_shared<TOPCDataCallback>();
        opcda::HRESULT hr = opcda::E_NOINTERFACE;
        if (s.GroupIf) hr = s.GroupIf->AdviseDataCallback(s.OPCDataCallback, s.AsyncConnection);
        if (opcda::Succeeded(hr))
            Detail(" IConnectionPointContainer data callback established ");
        else
            Detail(" Failed to set up IConnectionPointContainer advise callback ");
    }
}

// Hands one reported item to the source path. Client handles come from the server: one that
// names no item is ignored.
void Deliver(std::uint32_t hClient, const opcda::TOpcVariant& variant, std::uint16_t quality) {
    const TStore& store = Store();
    if (hClient < 1 || static_cast<std::int64_t>(hClient) > store.OPC_item_count) return;
    const core::OPCtype& item = store.OPC_items[hClient];
    std::string text;
    double value = 0;
    const rtl::TDateTime now = rtl::Now();
    if (opcda::OpcValueText(variant, quality, text, value))
        core::SetNewValueToPeremNomer(item.NamePerem, item.NoPerem, text, value, 0, core::kQualityGood, now,
                                      now);
    else
        core::SetNewValueToPeremNomer(item.NamePerem, item.NoPerem, "??", 0.0, 0, core::kQualityBad, now,
                                      now);
}

}  // namespace

void CreateOpcConnections() {
    try {
        TStore& store = Store();
        Detail(" Start  CreateOPC ");
        store.OPC_item_count = 0;
        store.OPC_connection_count = 0;
        BuildTables(store);
        for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k)
            store.OPC_connections[k].Connect = false;
        Detail(" OPC servers count " + rtl::IntToStr(store.OPC_connection_count));
        for (std::int32_t k = 1; k <= store.OPC_connection_count; ++k) {
            core::OPCservertype& s = store.OPC_connections[k];
            ConnectServer(s);
            if (s.Connect) AddGroup(s);
        }
        AddItems(store);
        const core::TLoadIniOPC& ini = core::Load_ini_OPC();
        if (ini.AdviceCallback) AdviseSinks(store);
        if (ini.DataCallback) AdviseDataCallbacks(store);
        plat::LogToFile(TimeText() + " OPC servers created ", kServiceLog);
    } catch (const std::exception& e) {
        plat::LogToFile(std::string("Error OPC servers created ") + e.what(), kServiceLog);
    } catch (...) {
        plat::LogToFile("Error OPC servers created ", kServiceLog);
    }
}

bool WriteOpcDaItem(const core::OPCservertype& server, const core::OPCtype& item,
                    const core::TOpcWriteValue& value) {
    if (!server.GroupIf) return false;
    opcda::TOpcVariant v;
    if (const auto* text = std::get_if<std::string>(&value))
        v = opcda::TOpcVariant::Str(*text);
    else
        v = opcda::TOpcVariant::Bool(std::get<bool>(value));
    std::vector<opcda::HRESULT> errors;
    const opcda::HRESULT hr = server.GroupIf->Write({item.ItemHandle}, {v}, errors);
    return opcda::Succeeded(hr) && errors.size() == 1 && opcda::Succeeded(errors[0]);
}

opcda::HRESULT TOPCDataCallback::OnDataChange(std::uint32_t, std::uint32_t, opcda::HRESULT, opcda::HRESULT,
                                              std::uint32_t dwCount, const std::uint32_t* phClientItems,
                                              const opcda::TOpcVariant* pvValues,
                                              const std::uint16_t* pwQualities, const opcda::TFileTime*,
                                              const opcda::HRESULT*) {
    if (!phClientItems || !pvValues || !pwQualities) return opcda::S_OK;
    for (std::uint32_t i = 0; i < dwCount; ++i) {
        try {
            Deliver(phClientItems[i], pvValues[i], pwQualities[i]);
        } catch (...) {
            // Nothing may escape into the server's thread; the next item goes on.
        }
    }
    return opcda::S_OK;
}

opcda::HRESULT TOPCDataCallback::OnReadComplete(std::uint32_t dwTransid, std::uint32_t hGroup,
                                                opcda::HRESULT hrMasterquality, opcda::HRESULT hrMastererror,
                                                std::uint32_t dwCount, const std::uint32_t* phClientItems,
                                                const opcda::TOpcVariant* pvValues,
                                                const std::uint16_t* pwQualities,
                                                const opcda::TFileTime* pftTimeStamps,
                                                const opcda::HRESULT* pErrors) {
    return OnDataChange(dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount, phClientItems, pvValues,
                        pwQualities, pftTimeStamps, pErrors);
}

void TOPCAdviseSink::OnDataChange(const opcda::TFormatEtc& formatetc, const opcda::TStgMedium& stgmed) {
    try {
        const bool withTime = formatetc.cfFormat == opcda::RegisterClipboardFormat("OPCSTMFORMATDATATIME");
        if (!withTime && formatetc.cfFormat != opcda::RegisterClipboardFormat("OPCSTMFORMATDATA")) return;
        const std::vector<std::uint8_t>* block = opcda::GlobalLock(stgmed);
        if (!block) return;
        opcda::TDataStream stream;
        const bool read = opcda::DecodeDataStream(*block, withTime, stream);
        opcda::GlobalUnlock(stgmed);
        if (!read || opcda::Failed(stream.hrStatus)) return;
        for (const opcda::TStreamItem& item : stream.items) {
            try {
                Deliver(item.hClient, item.value, item.wQuality);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

}  // namespace tarvik::links
