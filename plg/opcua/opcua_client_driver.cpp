#include "plg/opcua/opcua_client_driver.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

const char kThisLibrary = 0;  // an address inside this copy of the plug-in

// The place of this copy of the plug-in among the general plug-ins loaded before it in the
// process (those exporting _SetApplicationExeName). The server may load plg_anyplug and
// anyplug2 into two slots; both load the one client library from the same folder, and each
// takes the block of connection numbers of its place.
std::int32_t LoadedPluginIndex() {
    struct TScan {
        std::uintptr_t self = reinterpret_cast<std::uintptr_t>(&kThisLibrary);
        std::vector<std::string> before;
        bool found = false;
    } scan;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            TScan& s = *static_cast<TScan*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && s.self >= start && s.self < start + ph.p_memsz) {
                    s.found = true;
                    return 1;
                }
            }
            if (info->dlpi_name && info->dlpi_name[0]) s.before.emplace_back(info->dlpi_name);
            return 0;
        },
        &scan);
    std::int32_t index = 0;
    if (scan.found)
        for (const std::string& name : scan.before)
            if (void* h = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                index += ::dlsym(h, "_SetApplicationExeName") != nullptr;
                ::dlclose(h);
            }
    return index;
}

}  // namespace

void ReadOpcUaClientConfig(const TJson& device, TOPCUA_clienst_drivers& rec) {
    ForEachDeviceParam(device, [&](const std::string& name, const std::string& value) {
        if (name == "Name_dev") rec.Name = value;
        else if (name == "Connection_String") rec.ConnectionString1 = value;
        else if (name == "Login") rec.user1 = value;
        else if (name == "Password") rec.pwd1 = value;
        else if (name == "Use_Password") rec.IS_PWD = value == "True";
    });
    rec.UA_tags_th.clear();
    const auto tags = device.find("tags");
    if (tags != device.end() && tags->is_array())
        for (const TJson& t : *tags) {
            TUA_tag_th tag;
            tag.namespaceIndex = rtl::StrToIntDef(TextMember(t, "NameSpace"), 0);
            const std::string ident = TextMember(t, "Ident");
            if (ident.starts_with("n=")) {
                tag.UA_NODEIDTYPE = links::kUaIdNumeric;
                tag.nodeId_numeric = rtl::StrToIntDef(ident.substr(2), 0);
            } else {
                tag.UA_NODEIDTYPE = links::kUaIdString;
                tag.nodeId_identifier_string = ident;
            }
            tag.browseName = tag.displayName = TextMember(t, "Name");
            tag.UA_TYPE_t = TextMember(t, "Type") == "0" ? 0 : 10;
            rec.UA_tags_th.push_back(std::move(tag));
        }
    rec.Kol_tags = static_cast<std::int32_t>(rec.UA_tags_th.size());
}

std::int32_t TOpcUaClientDriver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                             TTagTableBuilder& table) {
    auto c = std::make_unique<TClient>();
    ReadOpcUaClientConfig(device, c->rec);
    std::lock_guard lock(mutex_);
    c->nom_cli = static_cast<std::int32_t>(clients_.size()) + 1;
    for (std::int32_t k = 0; k < c->rec.Kol_tags; ++k) {
        TUA_tag_th& t = c->rec.UA_tags_th[static_cast<std::size_t>(k)];
        TAll_tags_of_opc tag;
        tag.nomer_dev = nomer_dev;
        tag.nomer_tag_in_dev = static_cast<std::uint64_t>(k);
        tag.vtDataType_OPC_UA = static_cast<std::uint64_t>(t.UA_TYPE_t);
        tag.vtDataType = VariantTypeOf(t.UA_TYPE_t);
        tag.Name_param = tag.comment = t.displayName;
        tag.read_write2 = 1;
        tag.Nomer_UA_Client = c->nom_cli;
        tag.Type_Driver_t = kTypeDriverOpcUaClient;
        t.nom_tx_t = table.AddTag(std::move(tag));
    }
    const std::int32_t count = c->rec.Kol_tags;
    c->writeTypes = std::make_unique<std::atomic<std::int32_t>[]>(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) c->writeTypes[static_cast<std::size_t>(k)] = c->rec.UA_tags_th[static_cast<std::size_t>(k)].UA_TYPE_t;
    if (start) clients_.push_back(std::move(c));
    return count;
}

void TOpcUaClientDriver::Log(const TClient& c, const std::string& text) const {
    AppendDatedLogLine("OPC UA " + c.rec.Name + ": " + text, logFile_);
}

bool TOpcUaClientDriver::Pause(int ms) {
    std::unique_lock lock(stopLock_);
    return !stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
}

void TOpcUaClientDriver::StartDevices() {
    std::lock_guard lock(mutex_);
    if (clients_.empty()) return;
    logFile_ = PlgModule().BaseFolder() + "log_opc_ua_cli.txt";
    // The library lies in the folder of the plug-in's base path.
    if (!dll_.Load(PlgModule().BaseFolder())) {
        AppendDatedLogLine("Не удалось загрузить " + std::string(links::kOpcUaClientLibraryName) + ": " + dll_.LastError(),
                           logFile_);
        return;
    }
    const std::int32_t first = links::kUaPluginClientFirst + LoadedPluginIndex() * links::kUaPluginClientBlock;
    const std::int32_t room = std::clamp(links::kUaClientLimit - first, 0, links::kUaPluginClientBlock);
    const auto count = static_cast<std::int32_t>(clients_.size());
    if (count > room)
        AppendDatedLogLine("Соединений OPC UA больше " + std::to_string(room) + ", лишние не запускаются", logFile_);
    if (dll_.create_din_arrays_cli) dll_.create_din_arrays_cli(first + std::min(count, room));
    running_ = true;
    for (auto& c : clients_) {
        if (c->nom_cli > room) continue;
        c->libraryClient = first + c->nom_cli - 1;
        TClient* raw = c.get();
        c->thread = std::thread([this, raw] { Execute(*raw); });
    }
}

void TOpcUaClientDriver::StopDevices() {
    std::vector<std::unique_ptr<TClient>> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
        {
            std::lock_guard stop(stopLock_);
            running_ = false;
        }
        stopSignal_.notify_all();
    }
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
    for (auto& c : clients)
        if (dll_.Delete_server_dll && dll_.Loaded() && c->libraryClient >= 0) dll_.Delete_server_dll(c->libraryClient);
    if (dll_.Loaded()) dll_.Free();
}

void TOpcUaClientDriver::MarkBad(TClient& c) {
    if (!PlgModule().DriversRunning()) return;
    for (const TUA_tag_th& t : c.rec.UA_tags_th) PlgModule().UpdateTagValue(true, t.nom_tx_t, t.UA_TYPE_t, 0, 0);
}

bool TOpcUaClientDriver::Connect(TClient& c) {
    const std::int32_t cli = c.libraryClient;
    for (std::size_t j = 0; j < c.rec.UA_tags_th.size(); ++j) {
        TUA_tag_th& t = c.rec.UA_tags_th[j];
        if (!dll_.AddTag(cli, static_cast<std::int32_t>(j), static_cast<std::uint16_t>(t.namespaceIndex), t.UA_NODEIDTYPE,
                         static_cast<std::uint32_t>(t.nodeId_numeric), t.nodeId_identifier_string, {}))
            Log(c, "Идентификатор узла не помещается в 350 байт: " + t.displayName);
        t.is_known_type = false;
    }
    return dll_.CreateClient(cli, c.rec.user1, c.rec.pwd1, c.rec.ConnectionString1, c.rec.IS_PWD) == 0;
}

void TOpcUaClientDriver::ReadChanged(TClient& c) {
    const std::int32_t cli = c.libraryClient;
    TPlgModule& m = PlgModule();
    for (std::size_t j = 0; j < c.rec.UA_tags_th.size(); ++j) {
        const auto k = static_cast<std::int32_t>(j);
        if (!(dll_.Get_is_changed_tag_dll && dll_.Get_is_changed_tag_dll(cli, k))) continue;
        TUA_tag_th& t = c.rec.UA_tags_th[j];
        if (!t.is_known_type && dll_.Get_type_tag_dll) {
            t.UA_TYPE_t = dll_.Get_type_tag_dll(cli, k);
            t.is_known_type = true;
            c.writeTypes[j] = t.UA_TYPE_t;
        }
        const std::int32_t status = dll_.Get_status_tag_dll ? dll_.Get_status_tag_dll(cli, k) : 2;
        double value = 0;
        if (t.UA_TYPE_t == 0 && dll_.Get_bool_val_tag_dll)
            value = dll_.Get_bool_val_tag_dll(cli, k) ? 1 : 0;
        else if (t.UA_TYPE_t == 5 && dll_.Get_int32_val_tag_dll)
            value = dll_.Get_int32_val_tag_dll(cli, k);
        else if (t.UA_TYPE_t == 10 && dll_.Get_double_val_tag_dll)
            value = dll_.Get_double_val_tag_dll(cli, k);
        else if (status == 0 || status == 1)
            continue;  // a type the tags cannot hold
        if (m.DriversRunning()) m.UpdateTagValue(!(status == 0 || status == 1), t.nom_tx_t, t.UA_TYPE_t, RoundToInt32(value), value);
    }
}

void TOpcUaClientDriver::Execute(TClient& c) {
    const std::int32_t cli = c.libraryClient;
    if (!Pause(200)) return;
    if (dll_.create_din_array_tag) dll_.create_din_array_tag(cli, c.rec.Kol_tags);
    MarkBad(c);
    bool connected = false;
    std::int32_t lastResult = -1;
    while (running_) {
        if (!connected) {
            connected = Connect(c);
            if (static_cast<std::int32_t>(connected) != lastResult)
                Log(c, connected ? "соединение установлено" : "нет соединения с " + c.rec.ConnectionString1);
            lastResult = connected;
            if (!connected) {
                MarkBad(c);
                if (!Pause(1000)) break;
                continue;
            }
        }
        const std::int32_t state =
            dll_.Subscriptions_manuallySendPublishRequest_dll ? dll_.Subscriptions_manuallySendPublishRequest_dll(cli) : 8;
        if (state > 1) {
            // The connection is lost: the tags go bad, the next pass connects again.
            connected = false;
            if (dll_.Delete_server_dll) dll_.Delete_server_dll(cli);
            MarkBad(c);
            continue;
        }
        ReadChanged(c);
        if (!Pause(50)) break;
    }
}

void TOpcUaClientDriver::WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) {
    std::lock_guard lock(mutex_);
    if (!running_ || !dll_.write_tag_dll) return;
    for (auto& c : clients_)
        for (std::size_t j = 0; j < c->rec.UA_tags_th.size(); ++j)
            if (c->rec.UA_tags_th[j].nom_tx_t == tag) {
                if (c->libraryClient < 0) return;
                dll_.write_tag_dll(c->libraryClient, static_cast<std::int32_t>(j), c->writeTypes[j].load(), fval, ival, flag);
                return;
            }
}

}  // namespace tarvik::plg
