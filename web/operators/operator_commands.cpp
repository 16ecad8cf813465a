#include "web/operators/operator_commands.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/consumers/alarms.h"
#include "core/consumers/events_log.h"
#include "core/consumers/history_files.h"
#include "core/project/project_file.h"
#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/source_path_lock.h"
#include "platform/mainloop.h"
#include "platform/platform_ini.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"

namespace tarvik::web {

namespace {

using core::Tx2;

constexpr const char* kCommandOn = "Команда Включить";
constexpr const char* kCommandOff = "Команда Отключить";

// --- Commands

std::string UserComment(std::int32_t user) {
    const core::TStore& store = core::Store();
    if (user < 1 || user > store.User_count || user >= static_cast<std::int32_t>(store.Users.size()))
        return "";
    return store.Users[user].comment;
}

// The journal line and the events row of a command of value `value` to tag `nomer` (0: no tag).
// A value entry to an analogue tag is recorded as "Ввод значения <value> ".
void RecordCommand(const std::string& name, std::int32_t nomer, const std::string& value, std::int32_t user,
                   bool valueEntry) {
    // The tag's group and display names change only under the project edit lock.
    std::lock_guard projectLock(core::ProjectEditLock());
    std::string message;
    if (value == "1" || value == "0") {
        message = value == "1" ? kCommandOn : kCommandOff;
        core::Write_history_file_at(name, nomer, value, message, false);
    }
    try {
        const Tx2* tag = core::Store().TagAt(nomer);
        if (!tag) return;
        if (valueEntry && tag->analog_perem) message = "Ввод значения " + value + " ";
        const std::string comment = UserComment(user);
        if (!comment.empty()) message += " (" + comment + ")";
        if (tag->archiv_to_bd || tag->archiv_to_bd_on_changing)
            core::Add_event_to_events_log(tag->Obj_Rus_Name, tag->Pod_Group, tag->Rus_name, rtl::Now(),
                                          message, comment, kCommandImportance, 0);
    } catch (...) {
        // The row is lost; the command is still sent.
    }
}

// --- Settings of one tag

// How long one hand-over to the main loop may wait before the locks are let go for a while:
// the loop may be waiting for one of them itself.
constexpr auto kHandOverWait = std::chrono::milliseconds(200);
constexpr auto kHandOverPause = std::chrono::milliseconds(20);
constexpr auto kHandOverGiveUp = std::chrono::seconds(10);

// The locks of a setting: the project file holds every column, so the edit is made under the
// project edit lock; the tag's lock keeps the source and command paths out.
struct TSettingLocks {
    std::lock_guard<std::mutex> project{core::ProjectEditLock()};
    core::TTagHold tag;
    explicit TSettingLocks(Tx2& t) : tag(t, core::kCommandLockTakeOverAge) {}
};

// Runs apply where the alarm update, the averaging and the debounce release run, which read the
// settings without a lock: on the main loop while it runs, otherwise here. The locks are taken
// on this thread, so the main loop never waits for them; a hand-over that the loop does not
// start soon is withdrawn and the locks let go for a moment (the loop may be waiting for one of
// them), then tried again.
void OnMainLoop(Tx2& tag, const std::function<void()>& apply) {
    plat::TMainLoop* loop = plat::TMainLoop::Current();
    if (!loop || !loop->Running() || loop->IsLoopThread()) {
        const TSettingLocks locks(tag);
        apply();
        return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kHandOverGiveUp;
    while (true) {
        {
            const TSettingLocks locks(tag);
            if (loop->Synchronize(apply, kHandOverWait)) return;
        }
        if (loop->Stopped() || loop->SynchronizeClosed())
            throw std::runtime_error("Настройка не изменена: сервис останавливается");
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("Настройка не изменена: главный цикл занят");
        std::this_thread::sleep_for(kHandOverPause);
    }
}

// Gives tag n a current-alarm slot unless its limits are watched already.
void Web_add_alarm_slot(std::int32_t n) {
    std::lock_guard slotsLock(core::Alarm_slots_lock());
    core::TStore& store = core::Store();
    Tx2& tag = store.Tags[n];
    if (tag.Is_control_Diapazon) return;
    tag.Is_control_Diapazon = true;
    const std::int32_t slot = store.Current_alarm_count + 1;
    if (static_cast<std::int32_t>(store.Current_alarms.size()) < slot + 1)
        store.Current_alarms.resize(slot + 1);
    store.Current_alarms[slot] = core::TAlarms_tek{};
    store.Current_alarms[slot].nomer_tx = n;
    store.Current_alarm_count = slot;
    tag.Nomer_Alarm = slot;
}

// What a column asks for after the field is set.
enum class TAfter { kNothing, kAlarmSlot, kDebounce };

struct TNewValue {
    std::string raw;      // from the raw query
    std::string decoded;  // from the decoded parameters
};

using TApply = TAfter (*)(Tx2& t, const TNewValue& v);

struct TColumn {
    const char* name;
    TApply apply;
};

TAfter Level(double& field, const std::string& raw) {
    field = rtl::StrToFloatDef(raw, 0);
    return raw != "0" ? TAfter::kAlarmSlot : TAfter::kNothing;
}

const auto kColumns = std::to_array<TColumn>({
    {"formula",
     [](Tx2& t, const TNewValue& v) {
         t.Formula = v.raw;
         t.ItemName = v.raw;  // the formula text as the project file keeps it
         return TAfter::kNothing;
     }},
    {"LoLoLevel", [](Tx2& t, const TNewValue& v) { return Level(t.LoLoLevel, v.raw); }},
    {"LoLevel", [](Tx2& t, const TNewValue& v) { return Level(t.LoLevel, v.raw); }},
    {"HiLevel", [](Tx2& t, const TNewValue& v) { return Level(t.HiLevel, v.raw); }},
    {"HiHiLevel", [](Tx2& t, const TNewValue& v) { return Level(t.HiHiLevel, v.raw); }},
    {"Aperture",
     [](Tx2& t, const TNewValue& v) {
         t.Apertura = rtl::StrToFloatDef(v.raw, 0);
         return TAfter::kNothing;
     }},
    {"Drebezg_sec",
     [](Tx2& t, const TNewValue& v) {
         t.drebezg.Second = rtl::StrToIntDef(v.raw, 0);
         return TAfter::kDebounce;
     }},
    {"Drebezg_count",
     [](Tx2& t, const TNewValue& v) {
         t.drebezg.permiss_Count_of_operation = rtl::StrToIntDef(v.raw, 0);
         return TAfter::kDebounce;
     }},
    // The group name is taken decoded, as the unit: a browser sends Cyrillic percent-encoded.
    {"group_p",
     [](Tx2& t, const TNewValue& v) {
         t.Obj_Rus_Name = v.decoded;
         return TAfter::kNothing;
     }},
    {"unit_of_measure",
     [](Tx2& t, const TNewValue& v) {
         t.unit_of_measure = v.decoded;
         return TAfter::kNothing;
     }},
    {"importance",
     [](Tx2& t, const TNewValue& v) {
         int importance = 0;
         if (rtl::TryStrToInt(v.raw, importance)) t.importance = importance;
         return TAfter::kNothing;
     }},
    {"format",
     [](Tx2& t, const TNewValue& v) {
         t.format_v = v.decoded;
         t.is_format_v = !v.decoded.empty();
         return TAfter::kNothing;
     }},
});

// Sets the column of tag n; the caller holds the project edit lock and the tag's lock. The value
// mutex keeps the debounce check out.
void ApplyColumn(std::int32_t n, const TColumn& column, const TNewValue& value) {
    Tx2& tag = core::Store().Tags[n];
    const TAfter after = tag.UpdateValue([&](Tx2& t) {
        const TAfter a = column.apply(t, value);
        if (a == TAfter::kDebounce) core::PrepareDebounceAndAverage(t, rtl::Now());
        return a;
    });
    if (after == TAfter::kAlarmSlot) Web_add_alarm_slot(n);
}

// --- Network settings files

// Four decimal parts of one to three digits, each at most 255.
bool IsDottedIPv4(std::string_view text) {
    const std::vector<std::string> parts = rtl::SplitString(text, '.');
    if (parts.size() != 4) return false;
    for (const std::string& part : parts) {
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
    }
    return true;
}

struct TAddresses {
    std::string ip, mask, gw;
};

TAddresses AddressesOf(const TWebParams& params) {
    if (params.size() <= 2) throw std::runtime_error("Сетевые настройки не записаны: нет параметров");
    TAddresses a;
    for (auto [key, field] : {std::pair{"ip", &a.ip}, std::pair{"mask", &a.mask}, std::pair{"gw", &a.gw}}) {
        const auto it = params.find(key);
        if (it == params.end() || !IsDottedIPv4(it->second))
            throw std::runtime_error(std::string("Сетевые настройки не записаны: неверный адрес ") + key);
        *field = it->second;
    }
    return a;
}

// The file replaced whole (never half written), in the ANSI code page with LF line ends, as the
// tools that read it on Linux expect.
void WriteNetworkFile(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    std::string error;
    if (!rtl::WriteFileAtomic(path, rtl::Utf8ToAnsi(text), rtl::kKeepFileMode, &error))
        throw std::runtime_error("Ошибка записи " + path.string() + " " + error);
}

// The number of leading one bits of a standard mask ("128.0.0.0" 1 .. "255.255.255.255" 32);
// 16 for any other text.
int MaskPrefix(const std::string& mask) {
    for (int prefix = 1; prefix <= 32; ++prefix) {
        const std::uint32_t bits = 0xFFFFFFFFu << (32 - prefix);
        const std::string standard = rtl::IntToStr(bits >> 24) + "." + rtl::IntToStr((bits >> 16) & 0xFF) +
                                     "." + rtl::IntToStr((bits >> 8) & 0xFF) + "." +
                                     rtl::IntToStr(bits & 0xFF);
        if (mask == standard) return prefix;
    }
    return 16;
}

}  // namespace

std::string Web_query_param(std::string_view query, std::string_view key, std::string_view def) {
    const std::string marker = std::string(key) + "=";
    for (std::size_t at = query.find(marker); at != std::string_view::npos; at = query.find(marker, at + 1)) {
        if (at > 0 && query[at - 1] != '&') continue;
        const std::size_t start = at + marker.size();
        const std::size_t end = query.find('&', start);
        return std::string(
            query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
    return std::string(def);
}

void Web_control_command(const std::string& body, std::int32_t user) {
    const std::size_t p = body.find('&');
    if (p == std::string::npos || p == 0) return;
    const std::string name = body.substr(0, p);
    const std::string value = body.substr(p + 1);
    RecordCommand(name, core::FindNomerPeremByName(name), value, user, true);
    core::SetNewValueToPerem(name, value);
}

void Web_toggle_command(const std::string& body, std::int32_t user) {
    const std::int32_t n = core::FindNomerPeremByName(body);
    const Tx2* tag = core::Store().TagAt(n);
    if (!tag) return;
    const std::string text = tag->GetText();
    std::string value;
    if (text == "1")
        value = "0";
    else if (text == "0")
        value = "1";
    else
        return;
    RecordCommand(body, n, value, user, false);
    core::SetNewValueToPerem(body, value);
}

bool Web_new_param(std::string_view query, const TWebParams& params) {
    const std::string text = rtl::StringReplace(query, "%22", "\"");
    if (text.size() < 3) return false;
    const std::int32_t n = rtl::StrToIntDef(Web_query_param(text, "id", ""), 0);
    core::TStore& store = core::Store();
    if (n < 1 || n > store.Total) return false;
    const std::string column = Web_query_param(text, "Column", "");
    const std::string name = Web_query_param(text, "perem", "");
    TNewValue value;
    value.raw = Web_query_param(text, "newValue", "");
    value.decoded = value.raw;
    if (params.size() > 2) {
        const auto it = params.find("newValue");
        value.decoded = it == params.end() ? std::string() : it->second;
    }
    if (column.empty()) return false;
    // The name as the raw query holds it or, for names a browser percent-encodes (Cyrillic),
    // decoded.
    const auto decodedName = params.find("perem");
    if (!store.Tags[n].perem.Equals(name) &&
        (decodedName == params.end() || !store.Tags[n].perem.Equals(decodedName->second)))
        return false;
    for (const TColumn& c : kColumns) {
        if (column != c.name) continue;
        OnMainLoop(store.Tags[n], [&] { ApplyColumn(n, c, value); });
        break;
    }
    return true;
}

void Web_save_config() {
    // A save already under way (false) writes every edit made before this request as well.
    core::Write_project_file(0);
}

void Web_save_interfaces(const TWebParams& params) {
    const TAddresses a = AddressesOf(params);
    WriteNetworkFile(plat::NetworkInterfacesFile(), {
                                                        "# interfaces(5) file used by ifup(8) and ifdown(8)",
                                                        "# Include files from /etc/network/interfaces.d:",
                                                        "source-directory /etc/network/interfaces.d",
                                                        "auto eth0",
                                                        "iface eth0 inet static",
                                                        "address " + a.ip,
                                                        "gateway " + a.gw,
                                                        "netmask " + a.mask,
                                                    });
}

void Web_save_dhcpcd(const TWebParams& params) {
    const TAddresses a = AddressesOf(params);
    WriteNetworkFile(plat::NetworkDhcpcdFile(),
                     {
                         "# Inform the DHCP server of our hostname for DDNS.",
                         "hostname",
                         "# Use the hardware address of the interface for the Client ID.",
                         "clientid",
                         "# Persist interface configuration when dhcpcd exits.",
                         "persistent",
                         "option rapid_commit",
                         "option domain_name_servers, domain_name, domain_search, host_name",
                         "option classless_static_routes",
                         "option interface_mtu",
                         "require dhcp_server_identifier",
                         "slaac private",
                         "nodhcp",
                         "interface eth0",
                         "static ip_address=" + a.ip + "/" + rtl::IntToStr(MaskPrefix(a.mask)),
                         "#",
                         "static routers=" + a.gw,
                         "#",
                     });
}

}  // namespace tarvik::web
