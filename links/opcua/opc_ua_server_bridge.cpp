#include "links/opcua/opc_ua_server_bridge.h"

#include "links/opcua/opc_ua_client_binding.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {

namespace {

// The bridge whose server runs: the library's write callback is a plain function.
std::atomic<TOpcUaServerBridge*> gActive{nullptr};

// A name as the library takes it: UTF-8 cut at a character boundary within 99 bytes, in a
// 100-byte buffer, with its length in bytes.
struct TName {
    explicit TName(const std::string& text) : text(CutUtf8(text, kOpcUaNameBytes)) {
        std::memcpy(bytes, this->text.data(), this->text.size());
    }
    std::int32_t Length() const { return static_cast<std::int32_t>(text.size()); }
    std::string text;
    std::uint8_t bytes[kOpcUaNameBuffer] = {};
};

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void ApplyOpcUaWrite(std::int32_t node, std::int32_t valueInt, bool valueBool, double valueF) {
    (void)valueInt;  // the integer reading is not used
    core::TStore& store = core::Store();
    const core::Tx2* tag = store.TagAt(node);
    if (!tag) return;
    const std::string name = store.Names.Get(tag->perem);
    const std::string text = tag->diskr_perem ? (valueBool ? "1" : "0") : rtl::FloatToStr(valueF);
    core::SetNewValueToPerem(name, text);
}

TOpcUaServerBridge::~TOpcUaServerBridge() {
    StopOpcUaServer();
}

bool TOpcUaServerBridge::LoadOpcUa4Dll(const std::filesystem::path& folder, std::string& missing) {
    bool loaded = false;
    for (const std::filesystem::path& dir : {folder, ProgramDir()}) {
        std::error_code ec;
        const std::filesystem::path file = dir / kOpcUaLibraryName;
        if (!dir.empty() && std::filesystem::is_regular_file(file, ec) && lib_.Load(file)) {
            loaded = true;
            break;
        }
    }
    if (!loaded && !lib_.Load(kOpcUaLibraryName)) return false;
    // Every entry point is needed: one missing would be called through a null pointer.
    auto bind = [&](const char* name, auto*& f) {
        f = lib_.Get<std::remove_pointer_t<std::remove_reference_t<decltype(f)>>>(name);
        if (!f && missing.empty()) missing = name;
    };
    bind("create_din_arrays", create_);
    bind("add_new_group", addGroup_);
    bind("Add_new_perem", addPerem_);
    bind("UA_ServerNetworkLayerTCP_dll", serve_);
    bind("get_int32_valwrite_by_index", getInt_);
    bind("get_double_valwrite_by_index", getDouble_);
    bind("get_bool_valwrite_by_index", getBool_);
    bind("Set_new_val_to_perem", setVal_);
    bind("Set_new_quality_to_perem", setQuality_);
    bind("getrunning_bool", getRunning_);
    bind("setrunning_bool", setRunning_);
    if (!missing.empty()) {
        lib_.Unload();
        return false;
    }
    return true;
}

void TOpcUaServerBridge::BuildAddressSpace() {
    core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& store = core::Store();
    const std::int32_t total = store.Total;
    const std::int32_t writable = ps.OpcUa_tag_flag ? 1 : 0;
    auto addTag = [&](std::int32_t n, std::int32_t folder) {
        const core::Tx2* tag = store.TagAt(n);
        if (!tag) return;
        const TName name(store.Names.Get(tag->perem));
        addPerem_(name.Length(), n, tag->diskr_perem ? 0 : 10, folder, 1, writable, name.bytes, kOpcUaNameBuffer);
    };
    if (!ps.OpcUa_layout_flag) {
        create_(total + 3, 3);
        const TName folder(ps.OpcUa_folder);
        addGroup_(folder.Length(), kOpcUaFolderBase, folder.bytes, kOpcUaNameBuffer);
        for (std::int32_t n = 1; n <= total; ++n) addTag(n, kOpcUaFolderBase);
        return;
    }
    const std::int32_t groups =
        std::clamp<std::int32_t>(store.Group_count, 0, static_cast<std::int32_t>(store.Groups.size()) - 1);
    create_(total + 3 + 10 * groups, groups + 4);
    for (std::int32_t g = 1; g <= groups; ++g) {
        const TName name(store.Groups[static_cast<std::size_t>(g)].Name_gr_En);
        addGroup_(name.Length(), kOpcUaFolderBase + g, name.bytes, kOpcUaNameBuffer);
    }
    for (std::int32_t g = 1; g <= groups; ++g) {
        const core::TTx_groups& group = store.Groups[static_cast<std::size_t>(g)];
        const auto members = std::min<std::size_t>(static_cast<std::size_t>(std::max(group.Kol_tags_in_group, 0)),
                                                    group.Numbers_tags_in_group.empty()
                                                        ? 0
                                                        : group.Numbers_tags_in_group.size() - 1);
        for (std::size_t j = 1; j <= members; ++j) addTag(group.Numbers_tags_in_group[j], kOpcUaFolderBase + g);
    }
}

void TOpcUaServerBridge::StartOpcUaServer(const std::filesystem::path& folder) {
    core::TProjectSettings& ps = core::ProjectSettings();
    if (!ps.OpcUa_server_enabled || loaded_) return;
    auto refuse = [&](const std::string& reason) {
        ps.OpcUa_server_enabled = false;
        throw std::runtime_error(reason);
    };
    if (ps.OpcUa_port < 1 || ps.OpcUa_port > 65535)
        refuse("порт " + std::to_string(ps.OpcUa_port) + " вне диапазона 1..65535");
    const bool password = ps.OpcUa_login_required;
    // The user name and the password share one buffer of 100 bytes; the library would read a
    // longer pair cut short, and a client would never get in with it.
    if (password && ps.OpcUa_login.size() + ps.OpcUa_password.size() > static_cast<std::size_t>(kOpcUaNameBuffer))
        refuse("имя пользователя и пароль длиннее " + std::to_string(kOpcUaNameBuffer) + " байт");
    std::string missing;
    if (!LoadOpcUa4Dll(folder.empty() ? ProgramDir() : folder, missing)) {
        ps.OpcUa_server_enabled = false;
        if (!missing.empty()) refuse("нет точки входа " + missing + " в " + kOpcUaLibraryName);
        return;  // no library: the server is off, as without the setting
    }
    BuildAddressSpace();
    loaded_ = true;
    gActive = this;
    serving_ = true;
    thread_ = std::thread(&TOpcUaServerBridge::Execute, this, ps.OpcUa_port, password,
                          password ? ps.OpcUa_login : std::string(), password ? ps.OpcUa_password : std::string());
}

void TOpcUaServerBridge::Execute(std::int32_t port, bool passwordAccess, std::string user, std::string password) {
    std::uint8_t credentials[kOpcUaNameBuffer] = {};
    user = CutUtf8(user, kOpcUaNameBytes);
    password = CutUtf8(password, std::min<std::size_t>(kOpcUaNameBytes, kOpcUaNameBuffer - user.size()));
    std::memcpy(credentials, user.data(), user.size());
    std::memcpy(credentials + user.size(), password.data(), password.size());
    const std::int32_t result =
        serve_(port, passwordAccess ? 1 : 0, static_cast<std::int32_t>(user.size()),
               static_cast<std::int32_t>(password.size()), &TOpcUaServerBridge::OpcUaWriteCallback, credentials,
               kOpcUaNameBuffer);
    serving_ = false;
    // The start-all step has moved on by now: a server that never ran says so in the log.
    if (result == kOpcUaPortNotBound)
        plat::LogToFile("Ошибка Start OPC UA порт " + std::to_string(port) + " занят или недоступен",
                        "log_service.txt");
    else if (result != 0)
        plat::LogToFile("Ошибка Start OPC UA сервер не запущен, код " + std::to_string(result), "log_service.txt");
}

void TOpcUaServerBridge::OpcUaWriteCallback(std::int32_t node) {
    TOpcUaServerBridge* self = gActive.load();
    if (!self) return;
    try {
        const std::int32_t i = self->getInt_(node);
        const double d = self->getDouble_(node);
        const bool b = self->getBool_(node);
        ApplyOpcUaWrite(node, i, b, d);
    } catch (...) {
        // The command path logs its own failures.
    }
}

void TOpcUaServerBridge::StopOpcUaServer() {
    if (!loaded_) return;
    // The library's server takes the stop only once it runs: wait (bounded) for it to say so,
    // unless the thread has left it already (a port that could not be bound).
    for (int i = 0; i < 500 && serving_ && !getRunning_(1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (getRunning_(1)) setRunning_(0);
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(libMutex_);
    loaded_ = false;
    if (gActive.load() == this) gActive = nullptr;
    lib_.Unload();
}

void TOpcUaServerBridge::Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                                              std::uint32_t status, rtl::TDateTime sourceTime,
                                              rtl::TDateTime serverTime) {
    std::shared_lock lock(libMutex_);
    if (!loaded_) return;
    core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag) return;  // a push for a node that does not exist
    const std::int64_t source = rtl::DateTimeToUaTime(tag->Step_izm, sourceTime);
    const std::int64_t server = rtl::DateTimeToUaTime(tag->Step_izm, serverTime);
    setVal_(kind, nomer, valueInt, valueF, status, source, server);
}

void TOpcUaServerBridge::Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, rtl::TDateTime sourceTime,
                                                  rtl::TDateTime serverTime) {
    std::shared_lock lock(libMutex_);
    if (!loaded_) return;
    core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag) return;
    const std::int64_t source = rtl::DateTimeToUaTime(tag->Step_izm, sourceTime);
    const std::int64_t server = rtl::DateTimeToUaTime(tag->Step_izm, serverTime);
    setQuality_(nomer, status, source, server);
}

}  // namespace tarvik::links
