#include "core/service/tag_preparation.h"

#include <algorithm>
#include <mutex>

#include "core/consumers/alarms.h"
#include "core/project/project_settings.h"
#include "core/service/services.h"
#include "core/store/store.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

std::vector<std::vector<TOpcUa_client_tag>> gOpcUaClientTags;

void AddAlarmSlot(TStore& store, Tx2& tag, std::int32_t n) {
    ++store.Current_alarm_count;
    store.Current_alarms.resize(static_cast<std::size_t>(store.Current_alarm_count) + 2);
    store.Current_alarms[store.Current_alarm_count].nomer_tx = n;
    tag.Nomer_Alarm = store.Current_alarm_count;
}

bool HexValue(std::string_view hex, std::uint64_t& value) {
    value = 0;
    for (char c : hex) {
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return !hex.empty();
}

TOpcUa_client_tag MakeClientTag(const Tx2& tag, std::int32_t n) {
    TOpcUa_client_tag entry;
    entry.ns = rtl::StrToIntDef(tag.Path, 1);
    const std::string& id = tag.TopicName;
    if (id.starts_with("n=")) {
        entry.kind = kOpcUaIdNumeric;
        const std::int64_t number = rtl::StrToInt64Def(id.substr(2), 0);
        entry.numeric_id = number >= 0 && number <= UINT32_MAX ? static_cast<std::uint32_t>(number) : 0;
    } else {
        entry.string_id = id;
        entry.kind = kOpcUaIdString;
        // A GUID that does not read as one stays the null GUID; the rest of the list is bound.
        if (id.starts_with("{")) {
            entry.kind = kOpcUaIdGuid;
            TextToGuid(id, entry.guid);
        }
    }
    entry.nomer = n;
    entry.name = tag.perem.Get();
    return entry;
}

}  // namespace

std::atomic<bool> File_history_any{false};

bool TextToGuid(const std::string& text, TGUID& guid) {
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    const std::string_view s(text);
    std::uint64_t v = 0;
    TGUID g;
    if (!HexValue(s.substr(1, 8), v)) return false;
    g.D1 = static_cast<std::uint32_t>(v);
    if (!HexValue(s.substr(10, 4), v)) return false;
    g.D2 = static_cast<std::uint16_t>(v);
    if (!HexValue(s.substr(15, 4), v)) return false;
    g.D3 = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        const std::size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        if (!HexValue(s.substr(at, 2), v)) return false;
        g.D4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    guid = g;
    return true;
}

void Resolve_Tag_for_TU() {
    TStore& store = Store();
    for (std::int32_t i = 1; i <= store.Total; ++i) store.Tags[i].Nomer_Tag_for_TU = 0;
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        Tx2& tag = store.Tags[i];
        if (tag.Tag_for_TU.empty()) continue;
        for (std::int32_t j = 1; j <= store.Total; ++j) {
            if (j != i && store.Tags[j].perem.str() == tag.Tag_for_TU) {
                tag.Nomer_Tag_for_TU = j;
                break;
            }
        }
    }
}

void Make_alarm_slots() {
    TStore& store = Store();
    // The web server may already read the slots.
    std::lock_guard lock(Alarm_slots_lock());
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        Tx2& tag = store.Tags[n];
        tag.Is_control_Diapazon = (tag.HiHiLevel != tag.HiLevel && tag.LoLoLevel != tag.LoLevel) ||
                                  (tag.HiHiLevel != tag.LoLoLevel && tag.LoLevel != tag.HiLevel);
        if (tag.Is_control_Diapazon) AddAlarmSlot(store, tag, n);
        if (tag.importance > 0) AddAlarmSlot(store, tag, n);
        // Documents read the display name under the value mutex.
        tag.UpdateValue([](Tx2& t) {
            if (t.Rus_name.empty()) t.Rus_name = t.perem.Get();
        });
    }
}

std::vector<std::vector<TOpcUa_client_tag>>& OpcUa_client_tags() {
    return gOpcUaClientTags;
}

void Bind_OPC_UA_client_tags() {
    try {
        TStore& store = Store();
        TProjectSettings& ps = ProjectSettings();
        const std::int32_t count = std::min<std::int32_t>(
            ps.OpcUa_client_count, static_cast<std::int32_t>(ps.OpcUa_clients.size()) - 1);
        gOpcUaClientTags.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, {});
        for (std::int32_t c = 1; c <= count; ++c) {
            ps.OpcUa_clients[c].Kol_tags = 0;
            gOpcUaClientTags[c].resize(1);  // element 0 unused
        }
        for (std::int32_t n = 1; n <= store.Total; ++n) {
            Tx2& tag = store.Tags[n];
            if (tag.slot != kSlotOpcUaClient) continue;
            for (std::int32_t c = 1; c <= count; ++c) {
                if (ps.OpcUa_clients[c].Name != tag.AppName) continue;
                const std::int32_t k = ++ps.OpcUa_clients[c].Kol_tags;
                gOpcUaClientTags[c].push_back(MakeClientTag(tag, n));
                tag.UpdateValue([](Tx2& t) { t.Text = "??"; });
                tag.Nomer_cli_OPC_UA = c;
                tag.Nomer_tag_OPC_UA = k;
            }
        }
    } catch (...) {
        // What was bound until the failure stays.
    }
    Services().links->StartOpcUaClients();
}

void Add_html_to_permissions() {
    TStore& store = Store();
    const std::int32_t count = std::min<std::int32_t>(store.User_count, static_cast<std::int32_t>(store.Users.size()) - 1);
    for (std::int32_t u = 1; u <= count; ++u)
        for (std::string& entry : store.Users[u].Sheme_permission)
            if (entry.find(".html") == std::string::npos) entry += ".html";
}

void Scan_file_history_tags() {
    const TStore& store = Store();
    bool any = false;
    for (std::int32_t n = 1; n <= store.Total && !any; ++n) any = store.Tags[n].Arch_Interval;
    File_history_any = any;
}

}  // namespace tarvik::core
