#include "plg/snmp/snmp_driver.h"

#include <algorithm>

#include "platform/rtl/numbers.h"

namespace tarvik::plg {

void ReadSnmpConfig(const TJson& device, Tsnmp_poll& rec) {
    rec.RTU_TCP = kModeNone;
    ForEachDeviceParam(device, [&](const std::string& name, const std::string& value) {
        const auto integer = [&](std::int32_t& to) { to = rtl::StrToIntDef(value, to); };
        if (name == "Name_dev") rec.Name = value;
        else if (name == "Comment_rus") rec.Comment_rus = value;
        else if (name == "IP_addr") rec.IP_addr = value;
        else if (name == "Port") integer(rec.Port);
        else if (name == "Version") rec.Version_snmp = value;
        else if (name == "Community") rec.Community_snmp = value;
        else if (name == "Community_for_write") rec.Community_for_write_snmp = value;
        else if (name == "V3Flags") rec.V3Flags_snmp = value;
        else if (name == "V3Auth") rec.V3Auth_snmp = value;
        else if (name == "V3Priv") rec.V3Priv_snmp = value;
        else if (name == "User") rec.User1 = value;
        else if (name == "Password") rec.Password1 = value;
        else if (name == "AuthKey") rec.AuthKey1 = value;
        else if (name == "PrivPassword") rec.PrivPassword1 = value;
        else if (name == "PrivKey") rec.PrivKey1 = value;
        else if (name == "ContextName") rec.ContextName1 = value;
        else if (name == "Timeout") integer(rec.Timeout_snmp);
        else if (name == "Max_zap_in_packet") integer(rec.Max_zap_in_packet);
        else if (name == "Interval") integer(rec.Interval);
        else if (name == "Povtor_zapros") integer(rec.Povtor_zapros_snmp);
    });
    rec.snmp_poll_arr.clear();
    const auto tags = device.find("tags");
    if (tags != device.end() && tags->is_array())
        for (const TJson& t : *tags)
            rec.snmp_poll_arr.push_back({TextMember(t, "Name"), TextMember(t, "OID"), TextMember(t, "Type_tag")});
    rec.Kol_Params = static_cast<std::int32_t>(rec.snmp_poll_arr.size());
}

std::int32_t SnmpTagType(const std::string& typeTag) {
    if (typeTag == "bool") return 0;
    if (typeTag == "int32") return 5;
    return 10;
}

TSnmpTarget SnmpTargetOf(const Tsnmp_poll& rec) {
    TSnmpTarget t;
    t.host = rec.IP_addr;
    t.port = rec.Port;
    t.version = rec.Version_snmp == "ver_03" ? 3 : rec.Version_snmp == "ver_02" ? 1 : 0;
    t.community = rec.Community_snmp;
    // Each setting only when its text names one of the choices; else the client's default.
    if (rec.V3Flags_snmp == "AuthNoPriv") t.securityLevel = 1;
    else if (rec.V3Flags_snmp == "AuthPriv") t.securityLevel = 2;
    if (rec.V3Auth_snmp == "AuthSHA1") t.auth = TSnmpAuth::SHA1;
    if (rec.V3Priv_snmp == "Priv3DES") t.priv = TSnmpPriv::TripleDES;
    else if (rec.V3Priv_snmp == "PrivAES") t.priv = TSnmpPriv::AES;
    t.user = rec.User1;
    t.password = rec.Password1;
    t.authKey = rec.AuthKey1;
    t.privPassword = rec.PrivPassword1;
    t.privKey = rec.PrivKey1;
    t.contextName = rec.ContextName1;
    t.timeoutMs = rec.Timeout_snmp > 0 ? rec.Timeout_snmp : kSnmpDefaultTimeoutMs;
    return t;
}

void TSnmpSlot::Log(TPolling_dev_thread& th, const std::string& text) {
    if (text == lastError_) return;
    lastError_ = text;
    if (!text.empty()) AppendDatedLogLine("SNMP " + rec_.Name + ": " + text, th.LogFilePath());
}

void TSnmpSlot::Poll(TPolling_dev_thread& th, std::int32_t slot) {
    (void)slot;
    try {
        Cycle(th);
    } catch (...) {
        // The cycle ends here; the pause below still paces the device.
    }
    th.Pause(std::max(rec_.Interval, 0) * 1000 + 100);
}

void TSnmpSlot::Cycle(TPolling_dev_thread& th) {
    const std::size_t count = std::min(rec_.snmp_poll_arr.size(), rec_.OutPointers.size());
    const std::size_t perPacket = static_cast<std::size_t>(std::max(rec_.Max_zap_in_packet, 1));
    last_.resize(count, 0.0);
    // A bad tag carries its own last good number (0 before any), never another tag's.
    const auto deliver = [&](std::size_t i, bool bad, double number) {
        if (bad)
            number = last_[i];
        else
            last_[i] = number;
        const std::int32_t type = SnmpTagType(rec_.snmp_poll_arr[i].Type_tag1);
        th.Out_To_vezur(bad, rec_.OutPointers[i], type, RoundToInt32(number), number);
    };
    std::string error;
    if (count > 0 && !session_.IsOpen() && !session_.Open(SnmpTargetOf(rec_), error)) {
        Log(th, error + ", теги недостоверны");
        for (std::size_t i = 0; i < count; ++i) deliver(i, true, 0);
    }
    bool failed = false;
    for (std::size_t first = 0; session_.IsOpen() && first < count && !th.Terminated(); first += perPacket) {
        const std::size_t end = std::min(first + perPacket, count);
        std::vector<std::size_t> asked;  // positions with a usable identifier
        std::vector<std::vector<std::uint64_t>> oids;
        for (std::size_t i = first; i < end; ++i) {
            std::vector<std::uint64_t> o;
            if (ParseNumericOid(rec_.snmp_poll_arr[i].OID, o)) {
                asked.push_back(i);
                oids.push_back(std::move(o));
            }
        }
        std::vector<TSnmpValue> values;
        const bool ok = !oids.empty() && session_.Get(oids, values, error);
        if (!ok && !oids.empty()) failed = true;
        if (th.ExchangeLog())
            th.AddMessage(TPolling_dev_thread::TimeText() + " SNMP GET " + rtl::IntToStr(static_cast<std::int64_t>(oids.size())) +
                          (ok ? " ok" : " " + error));
        for (std::size_t i = first; i < end; ++i) {
            const auto at = std::find(asked.begin(), asked.end(), i);
            const TSnmpValue* v = ok && at != asked.end() ? &values[static_cast<std::size_t>(at - asked.begin())] : nullptr;
            deliver(i, v == nullptr || !v->good, v != nullptr ? v->value : 0);
        }
    }
    if (failed) {
        Log(th, error);
        // A fresh session next cycle: the agent may have restarted with new engine boots.
        session_.Close();
    } else if (session_.IsOpen()) {
        Log(th, "");
    }
}

std::int32_t TSnmpDriver::SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                                      TTagTableBuilder& table) {
    Tsnmp_poll rec;
    ReadSnmpConfig(device, rec);
    rec.NomerPC = static_cast<std::int32_t>(nomer_dev);
    const auto [slot, threadNumber] = AttachOwnSlot<TSnmpSlot>(start, rec);
    for (std::int32_t i = 0; i < rec.Kol_Params; ++i) {
        const Tsnmp_poll_arr& p = rec.snmp_poll_arr[static_cast<std::size_t>(i)];
        const std::int32_t index =
            table.AddTag(PolledDeviceTag(nomer_dev, i, SnmpTagType(p.Type_tag1), p.Name, p.OID, threadNumber));
        if (slot != nullptr) slot->Record().OutPointers.push_back(index);
    }
    return rec.Kol_Params;
}

}  // namespace tarvik::plg
