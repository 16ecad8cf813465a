#include "plg/ping/ping_driver.h"

#include <algorithm>

#include "platform/rtl/numbers.h"

namespace tarvik::plg {

void ReadPingConfig(const TJson& device, TPing_poll& rec) {
    rec.RTU_TCP = kModeNone;
    rec.Ping_OK_Val = 1;
    ForEachDeviceParam(device, [&](const std::string& name, const std::string& value) {
        if (name == "Name_dev") rec.Name = value;
        else if (name == "Comment_rus") rec.Comment_rus = value;
        else if (name == "interval") rec.Interval = rtl::StrToIntDef(value, rec.Interval);
        else if (name == "ping_OK_value") rec.Ping_OK_Val = rtl::StrToIntDef(value, 1) == 0 ? 0 : 1;
        else if (name == "repeat_count") rec.Povtor_Zapros = std::max(rtl::StrToIntDef(value, 1), 1);
    });
    rec.Ping_poll_arr.clear();
    const auto tags = device.find("tags");
    if (tags != device.end() && tags->is_array())
        for (const TJson& t : *tags)
            rec.Ping_poll_arr.push_back({TextMember(t, "Name"), TextMember(t, "IP"),
                                         rtl::StrToIntDef(TextMember(t, "Timeout"), 0)});
    rec.Kol_Params = static_cast<std::int32_t>(rec.Ping_poll_arr.size());
}

void TPingSlot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    (void)slot;
    const auto stop = [&th] { return th.Terminated(); };
    const bool haveSocket = client_.Open();
    if (!haveSocket) {
        // Without a socket nothing is known of the hosts: their tags are bad, not silent.
        if (!noSocketLogged_)
            AppendDatedLogLine("Ping " + rec_.Name + ": нет сокета ICMP (" + client_.Error() +
                                   "), теги недостоверны",
                               th.LogFilePath());
        noSocketLogged_ = true;
        for (std::size_t i = 0; i < rec_.Ping_poll_arr.size() && i < rec_.OutPointers.size(); ++i)
            th.Out_To_vezur(true, rec_.OutPointers[i], 0, 0, 0.0);
    }
    for (std::size_t i = 0; haveSocket && i < rec_.Ping_poll_arr.size() && !th.Terminated(); ++i) {
        const TPing_poll_arr& host = rec_.Ping_poll_arr[i];
        const int timeout = std::max(host.timeout, kPingMinTimeoutMs);
        bool ok = false;
        for (int attempt = 1; attempt <= kPingTries && !ok && !th.Terminated(); ++attempt) {
            ok = client_.Ping(host.IP_addr, timeout, stop) == TPingResult::Answered;
            if (th.ExchangeLog())
                th.AddMessage(TPolling_dev_thread::TimeText() + " ping " + host.IP_addr + (ok ? " ok" : " нет ответа"));
        }
        if (th.Terminated()) return;
        const int value = ok == (rec_.Ping_OK_Val == 1) ? 1 : 0;
        if (i < rec_.OutPointers.size()) th.Out_To_vezur(false, rec_.OutPointers[i], 0, value, value);
    }
    th.Pause(std::max(rec_.Interval, 1) * 1000);
}

std::int32_t TPingDriver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                      TTagTableBuilder& table) {
    TPing_poll rec;
    ReadPingConfig(device, rec);
    rec.NomerPC = static_cast<std::int32_t>(nomer_dev);
    const auto [slot, threadNumber] = AttachOwnSlot<TPingSlot>(start, rec);
    for (std::int32_t i = 0; i < rec.Kol_Params; ++i) {
        const TPing_poll_arr& host = rec.Ping_poll_arr[static_cast<std::size_t>(i)];
        // A boolean, bad until the first round.
        const std::int32_t index = table.AddTag(PolledDeviceTag(nomer_dev, i, 0, host.Name, host.IP_addr, threadNumber));
        if (slot != nullptr) slot->Record().OutPointers.push_back(index);
    }
    return rec.Kol_Params;
}

}  // namespace tarvik::plg
