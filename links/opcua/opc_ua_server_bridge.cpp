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

void TOpcUaServerBridge::BuildAddressSpace() {
    core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& store = core::Store();
    const std::int32_t total = store.Total;
    const bool writable = ps.OpcUa_tag_flag;
    auto addTag = [&](std::int32_t n, std::int32_t folder) {
        const core::Tx2* tag = store.TagAt(n);
        if (!tag) return;
        lib_.AddVariable(store.Names.Get(tag->perem), n, tag->diskr_perem ? 0 : 10, folder, writable);
    };
    if (!ps.OpcUa_layout_flag) {
        lib_.CreateArrays(total + 3, 3);
        lib_.AddGroup(ps.OpcUa_folder, kOpcUaFolderBase);
        for (std::int32_t n = 1; n <= total; ++n) addTag(n, kOpcUaFolderBase);
        return;
    }
    const std::int32_t groups =
        std::clamp<std::int32_t>(store.Group_count, 0, static_cast<std::int32_t>(store.Groups.size()) - 1);
    lib_.CreateArrays(total + 3 + 10 * groups, groups + 4);
    for (std::int32_t g = 1; g <= groups; ++g)
        lib_.AddGroup(store.Groups[static_cast<std::size_t>(g)].Name_gr_En, kOpcUaFolderBase + g);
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
    if (!ps.OpcUa_server_enabled || lib_.Loaded()) return;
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
    std::string missing, error;
    if (!lib_.Load({folder.empty() ? ProgramDir() : folder, ProgramDir()}, kOpcUaLibraryName, missing, error)) {
        ps.OpcUa_server_enabled = false;
        if (!missing.empty()) refuse("нет точки входа " + missing + " в " + kOpcUaLibraryName);
        return;  // no library: the server is off, as without the setting
    }
    BuildAddressSpace();
    const std::int32_t port = ps.OpcUa_port;
    lib_.Serve(port, password, password ? ps.OpcUa_login : std::string(), password ? ps.OpcUa_password : std::string(),
               &ApplyOpcUaWrite, [port](std::int32_t result) {
                   // The start-all step has moved on by now: a server that never ran says so in the log.
                   if (result == kOpcUaPortNotBound)
                       plat::LogToFile("Ошибка Start OPC UA порт " + std::to_string(port) + " занят или недоступен",
                                       "log_service.txt");
                   else if (result != 0)
                       plat::LogToFile("Ошибка Start OPC UA сервер не запущен, код " + std::to_string(result),
                                       "log_service.txt");
               });
}

void TOpcUaServerBridge::StopOpcUaServer() {
    lib_.Stop();
}

void TOpcUaServerBridge::Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                                              std::uint32_t status, rtl::TDateTime sourceTime,
                                              rtl::TDateTime serverTime) {
    if (!lib_.Loaded()) return;
    core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag) return;  // a push for a node that does not exist
    lib_.SetValue(kind, nomer, valueInt, valueF, status, rtl::DateTimeToUaTime(tag->Step_izm, sourceTime),
                  rtl::DateTimeToUaTime(tag->Step_izm, serverTime));
}

void TOpcUaServerBridge::Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, rtl::TDateTime sourceTime,
                                                  rtl::TDateTime serverTime) {
    if (!lib_.Loaded()) return;
    core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag) return;
    lib_.SetQuality(nomer, status, rtl::DateTimeToUaTime(tag->Step_izm, sourceTime),
                    rtl::DateTimeToUaTime(tag->Step_izm, serverTime));
}

}  // namespace tarvik::links
