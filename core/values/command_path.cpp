/*
 * Carries out a command given as a tag name and a text. SetNewValueToPerem finds the tag, follows
 * its redirection and then either stores the text in the tag through StoreCommand or forwards it
 * to the source that the tag's slot selects. Tags of the INI kind get both: the store comes first,
 * because Write_INI_tag writes the text it returns. An OPC DA write that fails goes into a queue
 * in the store, which Take_OPC_write empties from its end; gOpcWriteMutex guards the queue and its
 * count together.
 */
#include "core/values/command_path.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/base/service_state.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/source_path.h"
#include "core/values/source_path_lock.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {

std::atomic<bool> Write_log_enabled{false};

namespace {

// Guards OPC_write_queue and OPC_write_count of the store.
std::mutex gOpcWriteMutex;

void OpcLog(const std::string& text) {
    if (Shell().savelog) plat::LogToFile(rtl::TimeToStr(rtl::Now()) + text, "OPC_log_m.txt");
}

// The count is raised before the entry is stored, so entries occupy 1 to OPC_write_count and index
// 0 stays unused. When the queue is full the new command is dropped without a log line.
void QueueOpcWrite(const std::string& Name, const std::string& Value) {
    TStore& store = Store();
    std::lock_guard lock(gOpcWriteMutex);
    if (store.OPC_write_count < kMaxOpcWrites) {
        ++store.OPC_write_count;
        store.OPC_write_queue[store.OPC_write_count] = {Name, Value};
    }
}

// The value an OPC DA item receives; none when the command writes nothing.
std::optional<TOpcWriteValue> OpcValueFor(const Tx2& tag, const std::string& Value) {
    // A discrete tag accepts only the exact texts "0" and "1" among numbers, so "1.0" or "2"
    // writes nothing. Other tags get the number as text, while "True" and "False" become a boolean
    // for both kinds.
    if (IsNumberText(Value)) {
        if (!tag.diskr_perem) return TOpcWriteValue{Value};
        if (Value == "0") return TOpcWriteValue{false};
        if (Value == "1") return TOpcWriteValue{true};
        return std::nullopt;
    }
    if (Value == "True") return TOpcWriteValue{true};
    if (Value == "False") return TOpcWriteValue{false};
    return std::nullopt;
}

bool WriteOpcItem(const Tx2& tag, const TOpcWriteValue& value) {
    const TStore& store = Store();
    const std::int32_t item = tag.OPCNumber;
    // Item and connection numbers start at 1, so 0 or a number past the table means there is
    // nothing to write to. The caller sees the same false as for a failed write and may queue the
    // command.
    if (item < 1 || item >= static_cast<std::int32_t>(store.OPC_items.size())) return false;
    const OPCtype& opcItem = store.OPC_items[item];
    const std::int32_t server = opcItem.It_number;
    if (server < 1 || server >= static_cast<std::int32_t>(store.OPC_connections.size())) return false;
    return ValueConsumers().links->WriteOpcDaItem(store.OPC_connections[server], opcItem, value);
}

// Stores a command in a tag without a source of its own and gives the text stored. Internal
// tags hold their lock for the store only and run the change handler after releasing it.
std::string StoreCommand(Tx2& tag, std::int32_t n, const std::string& Value) {
    const bool internal = tag.slot == kSlotInternal;
    std::string text, previous;
    {
        std::optional<TTagHold> hold;
        if (internal) hold.emplace(tag, kCommandLockTakeOverAge);
        const rtl::TDateTime now = rtl::Now();
        // The new text, its number, quality and times and the exchange of the previous text are
        // made in one update, so the pair handed on below belongs together: a tag at "5" commanded
        // to "7" gives text "7" and previous "5".
        tag.UpdateValue([&](Tx2& t) {
            t.Text = Value;
            // A text that is no number, "True" included, is kept in Text but gives 0 here.
            t.AsFloat = rtl::StrToFloatDef(Value, 0);
            // One question mark anywhere in the command marks the value as bad.
            t.Quality = Value.find('?') != std::string::npos ? kQualityBad : kQualityGood;
            t.Server_timestamp1 = now;
            t.Source_timestamp1 = now;
            text = t.Text;
            if (internal) {
                previous = Store().Prev_texts[n];
                Store().Prev_texts[n] = t.Text;
            }
        });
    }
    if (internal) Izmen_perem_m(tag.perem.Get(), n, text, previous, tag.Script);
    return text;
}

// The command log line; a failed write never stops the command.
void LogCommand(const std::string& Name, const std::string& Value) {
    try {
        plat::LogToFileMs("Запись в тэг " + Name + " Val=" + Value, "write_to_tags.txt");
    } catch (...) {
    }
}

// The INI file AppName of a tag, below the home folder; empty (and a line in
// "log_service.txt") for a name that leads out of it.
std::filesystem::path IniFileOf(const Tx2& tag) {
    std::filesystem::path home = plat::HomeDir().lexically_normal();
    if (!home.has_filename()) home = home.parent_path();  // no trailing separator
    const std::filesystem::path file = plat::HomePath(tag.AppName).lexically_normal();
    const std::filesystem::path inside = file.lexically_relative(home);
    // The check works on the normalised relative path: "a/../b.ini" becomes "b.ini" and passes,
    // "../b.ini" begins with ".." and is refused, and the home folder itself gives ".". An empty
    // relative path means that the two have no common root.
    if (!inside.empty() && *inside.begin() != ".." && *inside.begin() != "." && file.has_filename()) return file;
    plat::LogToFile("Ошибка Write_INI_tag " + tag.perem.Get() + ": файл вне папки программы " + tag.AppName,
                    "log_service.txt");
    return {};
}

}  // namespace

// No exception leaves this function; a failure ends up as a line in "log_service.txt". An unknown
// name ends the command silently.
void SetNewValueToPerem(const std::string& Name, const std::string& Value) {
    std::string name = Name;  // the redirected tag's name once redirected
    try {
        if (Write_log_enabled) LogCommand(Name, Value);
        TStore& store = Store();
        std::int32_t n = FindTagNomer(Name);
        if (n <= 0) return;
        const std::int32_t redirect = store.Tags[n].Nomer_Tag_for_TU;
        // Only one step is followed: a redirection set on the target tag is not looked at. From
        // here on both the number and the name are those of the target.
        if (redirect > 0) {
            if (redirect > store.Total) return;  // a redirection to no tag goes nowhere
            n = redirect;
            name = store.Tags[n].perem.Get();
        }
        Tx2& tag = store.Tags[n];
        const std::uint8_t slot = tag.slot;
        const std::string& perem = name;

        // For these kinds the command is only forwarded and the stored value is not touched here.
        // Every other kind, the INI kind included, is stored first.
        const bool ownSource = slot == kSlotOpcDa || slot == kSlotModbus || slot == kSlotOpcUaClient ||
                               slot == kSlotMqtt || slot >= 200;
        std::string stored;
        if (!ownSource) stored = StoreCommand(tag, n, Value);

        const TValueConsumers& out = ValueConsumers();
        if (slot == kSlotOpcDa) Set_New_Value(perem, Value, false);
        if (slot == kSlotIniFile) Write_INI_tag(perem, stored);
        if (slot == kSlotModbus) out.modbus_master->WriteModbusTag(n, Value);
        if (slot == kSlotOpcUaClient) out.links->WriteOpcUaClientTag(n, Value);
        // The plugin number is the slot less 200. The value is passed both as an integer and as a
        // real, each 0 when the text does not convert, so "2.5" arrives as 0 and 2.5.
        if (slot >= kSlotPlugin1 && slot <= kSlotPlugin5 && tag.plg_nomer_tag_in_plugin >= 0)
            out.links->PluginWriteToTag(slot - 200, tag.plg_nomer_tag_in_plugin, rtl::StrToIntDef(Value, 0),
                                        rtl::StrToFloatDef(Value, 0), 0);
        if (slot == kSlotMqtt) out.links->MqttPublishTag(n, Value, false);
    } catch (const std::exception& e) {
        plat::LogToFile("Ошибка SetNewValueToPerem " + name + " Val=" + Value + " " + e.what(), "log_service.txt");
    } catch (...) {
        plat::LogToFile("Ошибка SetNewValueToPerem " + name + " Val=" + Value + " ", "log_service.txt");
    }
}

void Write_INI_tag(const std::string& Name, const std::string& Value) {
    if (Name.empty()) return;
    double number = 0;
    if (Value == "True") number = 1;
    else if (Value == "False") number = 0;
    else if (IsNumberText(Value)) number = rtl::StrToFloatDef(Value, 0);
    else return;
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        Tx2& tag = store.Tags[n];
        // The search does not stop at the first hit, so every INI tag with this name is written,
        // each to its own file, section and key.
        if (tag.slot != kSlotIniFile || !tag.perem.Equals(Name)) continue;
        const std::filesystem::path file = IniFileOf(tag);
        if (file.empty()) continue;
        plat::TIniFile ini(file);
        ini.WriteFloat(tag.TopicName, tag.ItemName, number);
    }
}

void Set_New_Value(const std::string& Name, const std::string& Value, bool IsRetry) {
    OpcLog(" Set_New_Value " + Name + " " + Value);
    if (Name.empty()) return;
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        Tx2& tag = store.Tags[n];
        if (tag.slot != kSlotOpcDa || !tag.perem.Equals(Name)) continue;
        // The value is worked out for each tag, because tags of the same name may differ in being
        // discrete or not. A tag that cannot take the text is skipped and nothing is queued for
        // it.
        const std::optional<TOpcWriteValue> value = OpcValueFor(tag, Value);
        if (!value) continue;
        if (WriteOpcItem(tag, *value)) {
            OpcLog(" Item value written synchronously(OK) ");
            continue;
        }
        // A retry that fails is not queued again, or a dead connection would keep its entry
        // circulating for ever. The entry holds only name and value, so a retry goes through all
        // OPC DA tags of that name.
        if (!IsRetry) {
            OpcLog(" arr_write_OPC ");
            QueueOpcWrite(Name, Value);
        }
        OpcLog(" Failed to write item value synchronously ");
    }
}

bool Take_OPC_write(Tarr_write_OPC& entry) {
    TStore& store = Store();
    std::lock_guard lock(gOpcWriteMutex);
    // A count past the used entries is cut back to the last one, so the queue always drains.
    const std::int32_t last = std::min<std::int32_t>(
        kMaxOpcWrites, static_cast<std::int32_t>(store.OPC_write_queue.size()) - 1);
    // With 19 as the last usable entry, a count of 25 hands out entry 19 and leaves 18. At 0 or
    // below, the caller's entry is left unchanged.
    const std::int32_t count = std::min(store.OPC_write_count, last);
    if (count < 1) return false;
    entry = store.OPC_write_queue[count];
    store.OPC_write_count = count - 1;
    return true;
}

std::int32_t OPC_write_queue_count() {
    std::lock_guard lock(gOpcWriteMutex);
    return Store().OPC_write_count;
}

}  // namespace tarvik::core
