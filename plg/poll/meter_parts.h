// What the meter drivers of the poll threads (Mercury 200/206, Milur 307) share: the members of
// their descriptions, the reading of a device's settings and tag numbers, the attachment of a
// meter to its thread and the tag-table entries of its tags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plg/frame/frame.h"
#include "plg/poll/poll_thread.h"

namespace tarvik::plg {

// One description parameter: plain, "uint32" with its limits, "combodata" with its choices.
TJson DescParam(const char* name, const char* comment, const char* def, const char* type);
TJson DescUintParam(const char* name, const char* comment, const char* def, int min, const char* max);
TJson DescComboParam(const char* name, const char* comment, const char* def, const std::string& choices);
// "COM1,COM2,...,COM18".
std::string ComPortChoices();
// The line settings of a meter (Com_port .. tcp_port) and the visit's (timeout_dev,
// IsSynchrTime, repeat_count), appended in the order the descriptions list them.
void AddLineDescParams(TJson& params);
void AddVisitDescParams(TJson& params);
// A catalogue entry of a description's "tags", up to its "Var_Type".
TJson DescTag(const std::string& name, const std::string& comment, std::int32_t varType);
// The "Var_Type" text of a tag: "boolean", "int32", "double" or "none".
const char* VarTypeText(std::int32_t varType);

// A "Value" (or "Number") as text: strings as they are, numbers in their text form, booleans
// "True"/"False".
std::string ParamValueText(const TJson& value);
// The integer of a text, or `def`.
std::int32_t StrToIntOr(const std::string& text, std::int32_t def);

// Takes one of the settings every meter record has (name, port, line, visit); false for others.
// "IP_address" and "tcp_port" count only after "Over_tcp" "True"; "repeat_count" below 1 gives 1.
template <class TRec>
bool ReadMeterParam(const std::string& name, const std::string& value, TRec& rec);

// The "tags" of a description: entries 0..count of a catalogue, each with its "Number" and
// "ReadWrite" after what `more` adds to it.
template <class TEntries, class TMore>
TJson DescTags(const TEntries& entries, std::int32_t count, TMore more) {
    TJson tags = TJson::array();
    for (std::int32_t n = 0; n <= count; ++n) {
        const auto& p = entries[static_cast<std::size_t>(n)];
        TJson t = DescTag(p.Name, p.comment, p.Var_Type);
        more(t, p);
        t["Number"] = std::to_string(n);
        t["ReadWrite"] = p.ReadWrite;
        tags.push_back(t);
    }
    return tags;
}

// The "Number" of each entry of "tags" that is a whole number from 0, in order.
std::vector<std::int32_t> TagNumbers(const TJson& device);
// Removes the numbers past the catalogue's last entry; they are returned as texts.
std::vector<std::string> DropUnknownNumbers(std::vector<std::int32_t>& numbers, std::int32_t last);

// Reads a meter's device object: "Over_tcp" starts False, each "Params" entry in order goes to
// ReadMeterParam or else to `own` (name, value), then the tag numbers.
template <class TRec, class TOwn>
void ReadMeterConfig(const TJson& device, TRec& rec, TOwn own) {
    rec.RTU_TCP = 0;
    const auto params = device.find("Params");
    if (params != device.end() && params->is_array()) {
        for (const TJson& p : *params) {
            if (!p.is_object() || !p.contains("Name") || !p.contains("Value")) continue;
            const std::string name = ParamValueText(p["Name"]);
            const std::string value = ParamValueText(p["Value"]);
            if (!ReadMeterParam(name, value, rec)) own(name, value);
        }
    }
    rec.Numbers_Of_Params_Which_IN_Opros = TagNumbers(device);
    rec.Kol_Params = static_cast<std::int32_t>(rec.Numbers_Of_Params_Which_IN_Opros.size());
}

// Attaches a meter to the thread of its port (TCP mode when rtuTcp is 1) and notes the numbers
// past the catalogue in the thread's log.
TPolling_dev_thread& AttachMeter(const std::string& port, std::int32_t tcpPort, std::int32_t rtuTcp,
                                 std::unique_ptr<TPollSlot> slot, const std::string& deviceName,
                                 const std::vector<std::string>& unknown);

// Appends the entry of a meter's tag at position `pos` of device nomer_dev; bad until the meter
// has answered. Its table index.
std::int32_t AddMeterTag(TTagTableBuilder& table, const std::string& name, const std::string& comment,
                         std::int32_t varType, std::uint64_t nomer_dev, std::int32_t pos,
                         std::int32_t thread);

// Appends the entries of a meter's tags (catalogue numbers `numbers` of `entries`); with a
// started record, its tag indexes (OutPointers, OutPoint_tag_of_alarm for number 0).
template <class TEntries, class TRec>
void AddMeterTags(TTagTableBuilder& table, const std::vector<std::int32_t>& numbers, const TEntries& entries,
                  std::uint64_t nomer_dev, std::int32_t thread, TRec* started) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto& e = entries[static_cast<std::size_t>(numbers[i])];
        const std::int32_t index = AddMeterTag(table, e.Name, e.comment, e.Var_Type, nomer_dev,
                                               static_cast<std::int32_t>(i), thread);
        if (started == nullptr) continue;
        started->OutPointers.push_back(index);
        if (numbers[i] == 0) started->OutPoint_tag_of_alarm = index;
    }
}

// The set-up of a meter read into `rec` (device index nomer_dev): numbers past the catalogue's
// `last` entry are dropped; when starting, the record goes on its thread as a TSlot first (so the
// tags carry the thread's number), with `startLine` (when not empty) in the thread's log; then
// its tags are appended. The number of tags.
template <class TSlot, class TRec, class TEntries>
std::int32_t SetUpMeter(TRec rec, std::int32_t last, const TEntries& entries, std::uint64_t nomer_dev,
                        bool start, TTagTableBuilder& table, const std::string& startLine = "") {
    rec.NomerPC = static_cast<std::int32_t>(nomer_dev);
    const std::vector<std::string> unknown = DropUnknownNumbers(rec.Numbers_Of_Params_Which_IN_Opros, last);
    rec.Kol_Params = static_cast<std::int32_t>(rec.Numbers_Of_Params_Which_IN_Opros.size());
    TSlot* slot = nullptr;
    std::int32_t threadNumber = 0;
    if (start) {
        auto owned = std::make_unique<TSlot>(rec);
        slot = owned.get();
        TPolling_dev_thread& thread =
            AttachMeter(rec.Port, rec.PortTCP, rec.RTU_TCP, std::move(owned), rec.Name, unknown);
        threadNumber = thread.Number_of_Thread;
        if (!startLine.empty()) thread.AddMessage(TPolling_dev_thread::TimeText() + startLine);
    }
    AddMeterTags(table, rec.Numbers_Of_Params_Which_IN_Opros, entries, nomer_dev, threadNumber,
                 slot != nullptr ? &slot->Record() : nullptr);
    return rec.Kol_Params;
}

// What the visits of meters share: the line's opening, the link status and its log lines, and
// the values, each bad one carrying its tag's last good value.
class TMeterSlot : public TPollSlot {
  protected:
    // Applies the meter's serial settings and opens the line; false, with the link status 1
    // delivered, when it cannot.
    bool OpenLine(TPolling_dev_thread& th, std::int32_t baud, const std::string& parity,
                  std::int32_t alarmTag);
    // The link status tag (none when below 0), always with good quality.
    static void DeliverLink(TPolling_dev_thread& th, std::int32_t alarmTag, bool alarm);
    // "Device communication error/OK <name>" when the link state changed.
    static void NoteLinkChange(TPolling_dev_thread& th, bool alarm, bool& lastAlarm, const std::string& name);
    // "Start/Stop polling device" with the exchange log.
    static void LogVisit(TPolling_dev_thread& th, bool start, const std::string& name, std::int32_t slot);
    void DeliverValue(TPolling_dev_thread& th, const std::vector<std::int32_t>& outPointers, std::size_t tag,
                      bool bad, double value);

  private:
    std::vector<double> last_;  // last good value of each tag
};

template <class TRec>
bool ReadMeterParam(const std::string& name, const std::string& value, TRec& rec) {
    if (name == "Name_dev")
        rec.Name = value;
    else if (name == "Comment_rus")
        rec.Comment_rus = value;
    else if (name == "Com_port")
        rec.Port = value;
    else if (name == "Parity")
        rec.parity = value;
    else if (name == "BaudRate")
        rec.skorost = StrToIntOr(value, rec.skorost);
    else if (name == "timeout_dev")
        rec.Timeout = StrToIntOr(value, rec.Timeout);
    else if (name == "Over_tcp")
        rec.RTU_TCP = value == "True" ? 1 : 0;
    else if (name == "IP_address" && rec.RTU_TCP == 1)
        rec.Port = value;
    else if (name == "tcp_port" && rec.RTU_TCP == 1)
        rec.PortTCP = StrToIntOr(value, rec.PortTCP);
    else if (name == "IsSynchrTime")
        rec.IsSynchrTime = value == "True";
    else if (name == "repeat_count")
        rec.Povtor_Zapros = std::max(StrToIntOr(value, rec.Povtor_Zapros), 1);
    else
        return false;
    return true;
}

}  // namespace tarvik::plg
