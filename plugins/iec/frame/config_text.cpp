#include "plugins/iec/frame/config_text.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "iec/base/text_tools.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::iec_master {

namespace {

enum class TKey { Ignored, TS, TIT, PER, TIM, POPR, IP2, PORT2, OPROS, OPROS_101, CLOCK_SYNC_103, PASSIV,
                  SendStartDt, OpcUse, OpcWritable, OpcByPwd, OpcPort, OpcUser, OpcPassword, OpcControl,
                  OpcTimeout, PRM_T, KP, Timeoutm230 };

TKey KeyOf(std::string_view k) {
    struct TEntry {
        std::string_view word;
        TKey key;
    };
    static constexpr TEntry kKeys[] = {
        {"TS", TKey::TS},
        {"TIT", TKey::TIT},
        {"PER", TKey::PER},
        {"TIM", TKey::TIM},
        {"OPROS", TKey::OPROS},
        {"OPROS_101", TKey::OPROS_101},
        {"CLOCK_SYNC_103", TKey::CLOCK_SYNC_103},
        {"PASSIV", TKey::PASSIV},
        {"send_start_DT", TKey::SendStartDt},
        {"POPR", TKey::POPR},
        {"IP2", TKey::IP2},
        {"PORT2", TKey::PORT2},
        {"TI", TKey::TIT},
        {"OPC_UA_use", TKey::OpcUse},
        {"OPC_UA_writable", TKey::OpcWritable},
        {"OPC_UA_by_pwd", TKey::OpcByPwd},
        {"OPC_UA_Port", TKey::OpcPort},
        {"OPC_UA_username", TKey::OpcUser},
        {"OPC_UA_password", TKey::OpcPassword},
        {"OPC_UA_Control_podkl", TKey::OpcControl},
        {"OPC_UA_Timeout_of_control", TKey::OpcTimeout},
        {"PRM_T", TKey::PRM_T},
        {"KP", TKey::KP},
        {"Timeoutm230", TKey::Timeoutm230},
    };
    for (const TEntry& e : kKeys)
        if (e.word == k) return e.key;
    return TKey::Ignored;
}

// The keywords of a build: the IEC 101 text has no PRM_T, OPROS, OPROS_101, CLOCK_SYNC_103, IP2,
// PORT2, PASSIV or send_start_DT lines, the IEC 104 text no "Timeoutm230".
TKey KeyOf(std::string_view k, const TIecTextVariant& variant) {
    const TKey key = KeyOf(k);
    switch (key) {
        case TKey::PRM_T: case TKey::OPROS: case TKey::OPROS_101: case TKey::CLOCK_SYNC_103: case TKey::IP2:
        case TKey::PORT2: case TKey::PASSIV: case TKey::SendStartDt:
            return variant.iec101 ? TKey::Ignored : key;
        case TKey::Timeoutm230:
            return variant.iec101 ? key : TKey::Ignored;
        default:
            return key;
    }
}

constexpr std::string_view kTrailerMark = ";dll_plugun101";
constexpr std::size_t kTrailerValues = 23;  // per station, over the five passes

// The trailer's values of one station in the order of the five passes: where each pass puts its
// values of station i among the lines after the count line of n stations.
std::vector<std::size_t> TrailerLines(std::size_t i, std::size_t n) {
    std::vector<std::size_t> at;
    std::size_t base = 0;
    for (const std::size_t width : {14u, 1u, 2u, 3u, 3u}) {
        for (std::size_t k = 0; k < width; ++k) at.push_back(base + i * width + k);
        base += n * width;
    }
    return at;
}

// The values of a station in trailer order; texts at 0, 2 and 3.
std::vector<std::string> TrailerValues(const TIecLinkSettings& l) {
    const auto n = [](std::int32_t v) { return std::to_string(v); };
    return {l.PortText, n(l.Baud), l.Parity, l.Text4, n(l.LinkTimeOut), n(l.Retries), n(l.PollingCycle),
            n(l.LinkAddress), n(l.ConfirmationTimeout), n(l.ConfirmationTimeout), n(l.TerminationTimeout),
            n(l.sz_LinkAddress), n(l.sz_InfObjAddress), n(l.sz_ASDUAddress), n(l.tu_bit_QU),
            n(l.sz_PrichinaPeredachi), n(l.opros_na_ustr), n(l.ConnKind), n(l.TcpPort),
            l.KeepPortSettings ? "1" : "0", n(l.Interval_opros_100), n(l.Interval_opros_counters_101),
            n(l.Interval_opros_address_102)};
}

// A station's link settings from its trailer values; false (nothing set) when a number is not one.
bool ReadLinkSettings(const std::vector<std::string>& v, TIecLinkSettings& out) {
    std::int32_t num[kTrailerValues] = {};
    for (std::size_t k = 0; k < kTrailerValues; ++k) {
        if (k == 0 || k == 2 || k == 3) continue;
        int x = 0;
        if (!rtl::TryStrToInt(rtl::Trim(v[k]), x)) return false;
        num[k] = x;
    }
    TIecLinkSettings l;
    l.PortText = rtl::Trim(v[0]);
    l.Baud = num[1];
    l.Parity = rtl::Trim(v[2]);
    l.Text4 = rtl::Trim(v[3]);
    l.LinkTimeOut = num[4];
    l.Retries = num[5];
    l.PollingCycle = num[6];
    l.LinkAddress = num[7];
    l.ConfirmationTimeout = num[9];
    l.TerminationTimeout = num[10];
    l.sz_LinkAddress = num[11];
    l.sz_InfObjAddress = num[12];
    l.sz_ASDUAddress = num[13];
    l.tu_bit_QU = num[14];
    l.sz_PrichinaPeredachi = num[15] == 0 ? 1 : num[15];
    l.opros_na_ustr = num[16] == 0 ? 10 : num[16];
    l.ConnKind = num[17];
    l.TcpPort = num[18];
    l.KeepPortSettings = num[19] == 1;
    l.Interval_opros_100 = num[20];
    l.Interval_opros_counters_101 = num[21];
    l.Interval_opros_address_102 = num[22];
    out = std::move(l);
    return true;
}

// Reads the trailer lines (after the mark) into the stations' link settings. A station without
// all its values, or with a damaged one, keeps the defaults; the result names such stations.
std::string ReadTrailer(const std::vector<std::string>& lines, std::vector<T_KP>& stations) {
    int count = -1;
    if (lines.empty() || !rtl::TryStrToInt(rtl::Trim(lines[0]), count) || count < 0) count = 0;
    const std::size_t n = static_cast<std::size_t>(count);
    std::string bad;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i].Link = TIecLinkSettings{};
        bool ok = i < n;
        if (ok) {
            std::vector<std::string> v;
            for (const std::size_t at : TrailerLines(i, n)) {
                if (at + 1 >= lines.size()) {
                    ok = false;
                    break;
                }
                v.push_back(lines[at + 1]);
            }
            ok = ok && ReadLinkSettings(v, stations[i].Link);
        }
        if (!ok) bad += (bad.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    return bad.empty() ? std::string()
                       : "настройки связи КП " + bad + " не прочитаны, взяты настройки по умолчанию";
}

// The fields of one line.
class TFields {
  public:
    TFields(std::string_view line, std::int32_t maxFields) : split_(maxFields, ',') { split_.SplitString(line); }
    std::string Text(std::int32_t i) const { return split_.GetField(i); }
    bool Has(std::int32_t i) const { return i < split_.Count(); }
    // An integer text; throws std::invalid_argument otherwise (an empty field too).
    std::int32_t Strict(std::int32_t i) const {
        int v = 0;
        if (!rtl::TryStrToInt(Text(i), v)) throw std::invalid_argument("field " + std::to_string(i));
        return v;
    }
    // 0 for an empty or missing field; throws for any other text that is no integer.
    std::int32_t ZeroOrStrict(std::int32_t i) const {
        try {
            return iec::TextToIntOrZero(Text(i));
        } catch (const std::exception&) {
            throw std::invalid_argument("field " + std::to_string(i));
        }
    }
    // Fields 1 to 7 of a TS or TIT line: 1, 2 and 5 strict (not kept), the name with one pair of
    // quotes removed, and the signal's two addresses.
    void SignalHead(std::string& name, std::int32_t& asdu, std::int32_t& obj) const {
        Strict(1), Strict(2), Strict(5);
        name = iec::Unquote(Text(4));
        asdu = ZeroOrStrict(6);
        obj = ZeroOrStrict(7);
    }
    std::int32_t Lenient(std::int32_t i, std::int32_t def) const { return rtl::StrToIntDef(Text(i), def); }
    bool Flag(std::int32_t i) const { return Lenient(i, 0) == 1; }
    // A point, or a comma when the text has no point (a quoted field); 0 when absent. Throws for
    // no number.
    double Float(std::int32_t i) const {
        try {
            return iec::TextToFloatSep(iec::Unquote(Text(i)), '_');
        } catch (const std::exception&) {
            throw std::invalid_argument("field " + std::to_string(i));
        }
    }

  private:
    iec::TSplitArray split_;
};

void ReadPrm(const TFields& f, iec::TPrmn& p) {
    std::int32_t* const fields[] = {&p.Port, &p.t0, &p.t1, &p.t2, &p.t3, &p.kMax, &p.wMax,
                                    &p.ReceiveBufferLength, &p.OriginatorAddress, &p.LinkAddress1,
                                    &p.sz_LinkAddress, &p.PollingCycle, &p.ConfirmationTimeout,
                                    &p.TerminationTimeout, &p.RetryCount, &p.RetryTimeOut, &p.CommonAsduAddress,
                                    &p.sz_ASDUAddress, &p.sz_InfObjAddress, &p.sz_COT, &p.ClockSinhronizationTime};
    static constexpr std::int32_t kDefaults[] = {1,    30000, 15000, 10000, 20000, 12, 8, 100, 0, 0, 0,
                                                 0, 5000,  30000, 3,     20000, 1,  2, 3,   2, 30};
    for (std::size_t n = 0; n < std::size(kDefaults); ++n)
        *fields[n] = f.Lenient(static_cast<std::int32_t>(n) + 1, kDefaults[n]);
}

// The name field of a TS or TIT line: the name in double quotes, of which the reader takes one pair
// off. A name with double quotes of its own can split apart inside them (a comma between them is
// outside quotes then) and shift every later field; such a name is written as it stands when that
// reads back as the same one field.
std::string NameField(const std::string& name) {
    const std::string quoted = "\"" + name + "\"";
    if (name.find('"') == std::string::npos) return quoted;
    const auto readsBack = [&name](const std::string& field) {
        iec::TSplitArray split(3, ',');
        split.SplitString(field + ",0");
        return split.Count() == 2 && split.GetField(1) == "0" && iec::Unquote(split.GetField(0)) == name;
    };
    return readsBack(quoted) || !readsBack(name) ? quoted : name;
}

std::string Flag(const char* key, bool on) {
    return std::string(key) + (on ? ",1" : ",0");
}

}  // namespace

std::string IecBuildConfigText(const TIecConfigText& config, const TIecTextVariant& variant) {
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += "\r\n";
    };
    const auto n = [](std::int32_t v) { return std::to_string(v); };
    line(";kol," + n(static_cast<std::int32_t>(config.Stations.size())));
    for (std::size_t i = 0; i < config.Stations.size(); ++i) {
        const T_KP& kp = config.Stations[i];
        const std::string id = n(static_cast<std::int32_t>(i) + 1001);
        line("KP," + n(kp.Number) + ",1," + kp.Name + "," + kp.Address);
        if (!variant.iec101) {
            const iec::TPrmn p = i < config.Prm.size() ? config.Prm[i] : iec::TPrmn{};
            std::string prm = "PRM_T";
            for (const std::int32_t v : {p.Port, p.t0, p.t1, p.t2, p.t3, p.kMax, p.wMax, p.ReceiveBufferLength,
                                         p.OriginatorAddress, p.LinkAddress1, p.sz_LinkAddress, p.PollingCycle,
                                         p.ConfirmationTimeout, p.TerminationTimeout, p.RetryCount, p.RetryTimeOut,
                                         p.CommonAsduAddress, p.sz_ASDUAddress, p.sz_InfObjAddress, p.sz_COT,
                                         p.ClockSinhronizationTime})
                prm += "," + n(v);
            line(prm);
            line(";PORT," + n(kp.Number) + ",1," + kp.Name + "," + kp.Address + "," + n(kp.Port));
        }
        line(Flag("PER", kp.PER));
        line(Flag("TIM", kp.TIM));
        line("POPR," + n(kp.POPR));
        if (!variant.iec101) {
            line("OPROS," + n(kp.OPROS));
            line("OPROS_101," + n(kp.OPROS_101));
            line("CLOCK_SYNC_103," + n(kp.CLOCK_SYNC_103));
            line("IP2," + kp.IP2);
            line("PORT2," + n(kp.PORT2));
            line(Flag("PASSIV", kp.PASSIV));
            line(Flag("send_start_DT", kp.send_start_DT));
        }
        const TIecOpcUaSettings& o = config.OpcUa;
        line(Flag("OPC_UA_use", o.use));
        line(Flag("OPC_UA_writable", o.writable));
        line(Flag("OPC_UA_by_pwd", o.byPassword));
        line(Flag("OPC_UA_Control_podkl", o.controlPodkl));
        line("OPC_UA_Port," + n(o.port));
        line("OPC_UA_password," + o.password);
        line("OPC_UA_username," + o.username);
        line("OPC_UA_Timeout_of_control," + n(o.timeoutOfControl));
        if (variant.iec101) line("Timeoutm230," + n(config.ReceiveTimeout));
        for (const T_TS& ts : kp.Ts) {
            const std::string head = "TS," + id + "," + n(kp.Number) + ",," + NameField(ts.Name) + ",8272," +
                                     n(ts.SigAsdu) + "," + n(ts.SigObj) + "," + n(ts.CtrlAsdu) + "," + n(ts.CtrlObj);
            line(variant.iec101 ? head + "," + n(ts.DoublePoint) + ",0"
                                : head + "," + n(ts.CommandKind) + "," + n(ts.DoublePoint));
        }
        for (const T_TI& ti : kp.Ti) {
            std::string text = "TIT," + id + "," + n(kp.Number) + ",," + NameField(ti.Name) + ",8280," + n(ti.SigAsdu) +
                               "," + n(ti.SigObj);
            for (const double v : {ti.EngMin, ti.EngMax, ti.EngMin, ti.EngMax, ti.EngMin, ti.EngMax, ti.RawMin,
                                   ti.RawMax})
                text += "," + rtl::FloatToStr(v);
            line(variant.iec101 ? text : text + "," + n(ti.ValueKind));
        }
    }
    if (variant.iec101) {
        const std::size_t count = config.Stations.size();
        line(std::string(kTrailerMark));
        line(n(static_cast<std::int32_t>(count)));
        std::vector<std::string> trailer(count * kTrailerValues);
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<std::string> v = TrailerValues(config.Stations[i].Link);
            const std::vector<std::size_t> at = TrailerLines(i, count);
            for (std::size_t k = 0; k < kTrailerValues; ++k) trailer[at[k]] = v[k];
        }
        for (const std::string& t : trailer) line(t);
    }
    return out;
}

std::string IecParseConfigText(const std::string& text, TIecConfigText& config, const TIecTextVariant& variant) {
    config.Stations.clear();
    if (config.Prm.size() < kPrmTableSize) config.Prm.resize(kPrmTableSize);
    std::size_t pos = 0;
    std::int32_t lineNo = 0;
    // The next line; a CR LF pair is one break, every other break character ends one line.
    const auto next = [&text, &pos, &lineNo]() {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view raw(text.data() + pos, end - pos);
        const bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
        pos = end + (crlf ? 2 : 1);
        ++lineNo;
        return raw;
    };
    while (pos < text.size()) {
        const std::string_view raw = next();
        if (variant.iec101 && raw == kTrailerMark) {
            std::vector<std::string> trailer;
            while (pos < text.size()) trailer.emplace_back(next());
            return ReadTrailer(trailer, config.Stations);
        }
        const std::string line = rtl::Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        const TFields f(line, variant.maxFields);
        const TKey key = KeyOf(f.Text(0), variant);
        if (key == TKey::Ignored) continue;
        try {
            if (key == TKey::KP) {
                f.Strict(1);
                f.Strict(2);
                if (static_cast<std::int32_t>(config.Stations.size()) >= variant.maxStations) {
                    const std::string over = "строка " + std::to_string(lineNo) + ": более " +
                                             std::to_string(variant.maxStations) + " КП, остальные не прочитаны";
                    if (!variant.iec101) return over;
                    // The link settings of the stations read still follow the trailer mark.
                    while (pos < text.size() && next() != kTrailerMark) {
                    }
                    std::vector<std::string> trailer;
                    while (pos < text.size()) trailer.emplace_back(next());
                    const std::string link = ReadTrailer(trailer, config.Stations);
                    return link.empty() ? over : over + "; " + link;
                }
                T_KP kp;
                kp.Number = f.Strict(1);
                kp.Name = f.Text(3);
                kp.Address = f.Text(4);
                iec::TPrmn& p = config.Prm[config.Stations.size()];
                p.Host = kp.Address.substr(0, iec::kMaxPrmnText);
                p.Name = kp.Name.substr(0, iec::kMaxPrmnText);
                config.Stations.push_back(std::move(kp));
                continue;
            }
            if (config.Stations.empty()) {
                switch (key) {
                    case TKey::OpcUse: case TKey::OpcWritable: case TKey::OpcByPwd: case TKey::OpcControl:
                    case TKey::OpcPort: case TKey::OpcTimeout: case TKey::OpcUser: case TKey::OpcPassword:
                    case TKey::Timeoutm230:
                        break;
                    default:
                        continue;  // a station line before the first KP line
                }
            }
            T_KP* kp = config.Stations.empty() ? nullptr : &config.Stations.back();
            TIecOpcUaSettings& o = config.OpcUa;
            switch (key) {
                case TKey::TS: {
                    T_TS ts;
                    f.SignalHead(ts.Name, ts.SigAsdu, ts.SigObj);
                    ts.CtrlAsdu = f.ZeroOrStrict(8);
                    ts.CtrlObj = f.ZeroOrStrict(9);
                    if (variant.iec101) {
                        ts.DoublePoint = f.ZeroOrStrict(10);  // no command kind in this build
                    } else {
                        ts.CommandKind = f.ZeroOrStrict(10);
                        ts.DoublePoint = f.ZeroOrStrict(11);
                    }
                    kp->Ts.push_back(std::move(ts));
                    break;
                }
                case TKey::TIT: {
                    T_TI ti;
                    f.SignalHead(ti.Name, ti.SigAsdu, ti.SigObj);
                    ti.EngMin = f.Float(8);
                    ti.EngMax = f.Float(9);
                    for (std::int32_t k = 10; k <= 13; ++k) f.Float(k);
                    ti.RawMin = f.Float(14);
                    ti.RawMax = f.Float(15);
                    if (!variant.iec101) ti.ValueKind = f.ZeroOrStrict(16);
                    kp->Ti.push_back(std::move(ti));
                    break;
                }
                case TKey::PER: kp->PER = f.Flag(1); break;
                case TKey::TIM: kp->TIM = f.Flag(1); break;
                case TKey::PASSIV: kp->PASSIV = f.Flag(1); break;
                case TKey::SendStartDt: kp->send_start_DT = f.Flag(1); break;
                case TKey::POPR: kp->POPR = f.Lenient(1, 0); break;
                case TKey::OPROS: kp->OPROS = f.Lenient(1, 0); break;
                case TKey::OPROS_101: kp->OPROS_101 = f.Lenient(1, 0); break;
                case TKey::CLOCK_SYNC_103: kp->CLOCK_SYNC_103 = f.Lenient(1, 0); break;
                case TKey::PORT2: kp->PORT2 = f.Lenient(1, 0); break;
                case TKey::IP2: kp->IP2 = f.Text(1); break;
                case TKey::OpcUse: o.use = f.Flag(1); break;
                case TKey::OpcWritable: o.writable = f.Flag(1); break;
                case TKey::OpcByPwd: o.byPassword = f.Flag(1); break;
                case TKey::OpcControl: o.controlPodkl = f.Flag(1); break;
                case TKey::OpcPort: o.port = f.Lenient(1, 16670); break;
                case TKey::OpcTimeout: o.timeoutOfControl = f.Lenient(1, 16670); break;
                case TKey::OpcUser: o.username = f.Text(1); break;
                case TKey::Timeoutm230: config.ReceiveTimeout = f.Lenient(1, 20); break;
                case TKey::OpcPassword: o.password = f.Text(1); break;
                case TKey::PRM_T: {
                    iec::TPrmn& p = config.Prm[config.Stations.size() - 1];
                    ReadPrm(f, p);
                    kp->Port = p.Port;
                    break;
                }
                default: break;
            }
        } catch (const std::invalid_argument& e) {
            return "строка " + std::to_string(lineNo) + ": не число (" + e.what() + "), чтение прервано";
        }
    }
    // No trailer at all: every station keeps the default link settings.
    if (variant.iec101 && !config.Stations.empty()) return ReadTrailer({}, config.Stations);
    return {};
}

}  // namespace tarvik::iec_master
