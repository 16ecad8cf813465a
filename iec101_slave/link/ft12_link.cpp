#include "iec101_slave/link/ft12_link.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

namespace tarvik::iec101 {

namespace {

// Function codes received from the primary station and the code of the fixed answer.
struct TFcw {
    std::int32_t received;
    std::int32_t answered;
};
constexpr TFcw kFcw[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {8, 0}, {9, 11}, {10, 9}, {11, 9}};

const TFcw* FindFc(std::int32_t fc) {
    for (const TFcw& e : kFcw)
        if (e.received == fc) return &e;
    return nullptr;
}

constexpr std::uint8_t kTypeSinglePoint = 1, kTypeSinglePointTime = 30;
constexpr std::uint8_t kTypeDoublePoint = 3, kTypeDoublePointTime = 31;
constexpr std::uint8_t kTypeFloat = 13, kTypeFloatTime = 36;
constexpr std::uint8_t kTypeSingleCommand = 45, kTypeDoubleCommand = 46;
constexpr std::uint8_t kTypeEndOfInit = 70, kTypeInterrogation = 100;
constexpr std::uint8_t kCotBackground = 2, kCotSpontaneous = 3, kCotInitialised = 4, kCotActCon = 7,
                       kCotInterrogated = 20, kCotUnknownObject = 47, kPnBit = 0x40;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (std::uint8_t x : bytes) {
        std::snprintf(b, sizeof b, " %02X", x);
        s += b;
    }
    return s;
}

}  // namespace

TIEC101::TIEC101() = default;

void TIEC101::ReceivePut(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        if (!(fl101 & 0x100)) {
            if (b != kFixedStart && b != kVariableStart) continue;
            fl101 |= 0x100;
            RxBuf1.clear();
        }
        if (RxBuf1.size() < kProtBufSize) RxBuf1.push_back(b);
    }
}

bool TIEC101::ReceiveGetKadr(const TIecDevice& dev) {
    Last_error_st.clear();
    // Skip to the next start byte (bytes left behind a refused frame may not begin with one).
    const auto start = std::find_if(RxBuf1.begin(), RxBuf1.end(),
                                    [](std::uint8_t b) { return b == kFixedStart || b == kVariableStart; });
    RxBuf1.erase(RxBuf1.begin(), start);
    if (RxBuf1.empty()) {
        fl101 &= ~0x100u;
        return false;
    }
    const TFt12Take taken = Ft12TakeFrame(RxBuf1, RxBuf2, dev, Last_error_st);
    if (taken == TFt12Take::Incomplete) return false;
    if (RxBuf1.empty()) fl101 &= ~0x100u;
    if (taken == TFt12Take::Refused) return false;
    const std::size_t from = RxBuf2[0] == kFixedStart ? 1 : 4;
    const std::uint8_t C = RxBuf2[from];
    const std::uint32_t A = GetLe(&RxBuf2[from + 1], LinkAddressSize(dev));
    if (A != static_cast<std::uint32_t>(dev.LinkAddress)) {
        Last_error_st = "**** ERROR: Не тот адрес КП = " + std::to_string(A);
        return false;
    }
    byte_C = C;
    fcb_now = (C & 0x20) != 0;
    lastFcv_ = (C & 0x10) != 0;
    return true;
}

void TIEC101::PutAsduHead(std::vector<std::uint8_t>& f, const TIecDevice& dev, std::uint8_t type,
                          std::uint8_t qualifier, std::uint8_t cause) const {
    f.push_back(type);
    f.push_back(qualifier);
    f.push_back(cause);
    if (CotSize(dev) == 2) f.push_back(0);  // originator address
    f.push_back(static_cast<std::uint8_t>(dev.LinkAddress & 0xFF));
    if (CommonAddressSize(dev) == 2) f.push_back(0);
}

void TIEC101::Finish(std::vector<std::uint8_t>& f) {
    Ft12FinishVariable(f);
    TxBuf = std::move(f);
    fl101 |= 0x10;
}

void TIEC101::FormKadr1_by_fc(std::uint8_t c, const TIecDevice& dev) {
    TxBuf = Ft12FixedFrame(c, dev);
    fl101 |= 0x10;
}

void TIEC101::FormKadr1(std::int32_t fc, const TIecDevice& dev) {
    const TFcw* e = FindFc(fc);
    if (e == nullptr) {
        Last_error_st = "В списке кадров не значится функц.код=" + std::to_string(fc);
        TxBuf.clear();
        return;
    }
    FormKadr1_by_fc(byte_C == 0x20 ? 0x20 : static_cast<std::uint8_t>(e->answered), dev);
}

void TIEC101::FormKadr2(const TIecDevice& dev, std::uint8_t type, std::uint8_t cause, std::uint8_t data) {
    std::vector<std::uint8_t> f = Ft12VariableHead(0x08, dev);
    PutAsduHead(f, dev, type, 1, cause);
    PutLe(f, 0, ObjectAddressSize(dev));
    f.push_back(data);
    Finish(f);
    if (type == kTypeEndOfInit) end_of_set_channel = false;
    if (type == kTypeInterrogation) Opros_100 = false;
}

bool TIEC101::AnyDue() const {
    for (std::size_t i = 1; i < iec101_tag.size(); ++i) {
        const Tiec101_tag& s = iec101_tag[i];
        if (s.otvet_opros || s.otvet_background_scan || s.otvet_sporadik) return true;
    }
    return false;
}

bool TIEC101::FormKadr_with_data(const TIecDevice& dev) {
    const bool timed = !Without_Timestamp;
    std::int32_t most = Max_kol_signals_in_packet_t;
    if (most < 5) most = 5;
    if (timed && most > 15) most = 15;
    if (!timed && most > 28) most = 20;

    std::lock_guard lock(tags_lock);
    for (std::size_t i = 1; i < iec101_tag.size(); ++i) iec101_tag[i].last_otvet = false;
    const std::size_t na = ObjectAddressSize(dev);
    // Passes: single points, double points, measured values. One frame holds one type and one
    // cause: the first signal taken fixes both, the others wait for the next request.
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::uint8_t> objects;
        int count = 0;
        int type = -1, cause = -1;
        for (std::size_t i = 1; i < iec101_tag.size() && count < most; ++i) {
            Tiec101_tag& s = iec101_tag[i];
            const bool kind = pass == 0 ? s.type_TS_TI == 1 && (s.type_TS_30_31 == 0 || s.type_TS_30_31 == 1)
                              : pass == 1
                                  ? s.type_TS_TI == 2 && (s.type_TS_30_31 == 2 || s.type_TS_30_31 == 3)
                                  : s.type_TS_TI == 0;
            if (!kind || !(s.otvet_opros || s.otvet_background_scan || s.otvet_sporadik)) continue;
            std::uint8_t c = kCotSpontaneous;
            if (s.otvet_opros) c = kCotInterrogated;
            if (s.otvet_background_scan) c = kCotBackground;
            // Only a spontaneous answer carries the time of the change; an interrogated value is
            // the present state, whatever changed before.
            const bool withTime = c == kCotSpontaneous && timed;
            std::uint8_t t = pass == 0   ? (withTime ? kTypeSinglePointTime : kTypeSinglePoint)
                             : pass == 1 ? (withTime ? kTypeDoublePointTime : kTypeDoublePoint)
                                         : (withTime ? kTypeFloatTime : kTypeFloat);
            if (type < 0) type = t, cause = c;
            if (t != type || c != cause) continue;
            PutLe(objects, static_cast<std::uint32_t>(s.Adr_IOA), na);
            if (pass == 0) {
                objects.push_back(static_cast<std::uint8_t>((s.Value_TS & 1) | (s.Quality & 0xFE)));
            } else if (pass == 1) {
                objects.push_back(static_cast<std::uint8_t>((s.Value_TS & 3) | (s.Quality & 0xFC)));
            } else {
                PutLe(objects, std::bit_cast<std::uint32_t>(static_cast<float>(s.Value_TI)), 4);
                objects.push_back(s.Quality);
            }
            if (withTime) {
                std::uint8_t tag[kAcomDataSize];
                DateTimeToCP56(tag, s.dt);
                objects.insert(objects.end(), tag, tag + kAcomDataSize);
            }
            s.otvet_opros = s.otvet_background_scan = s.otvet_sporadik = false;
            s.last_otvet = true;
            ++count;
        }
        if (count == 0) continue;
        std::vector<std::uint8_t> f =
            Ft12VariableHead(static_cast<std::uint8_t>(acd_tx && only_class_1 ? 0x28 : 0x08), dev);
        PutAsduHead(f, dev, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(count),
                    static_cast<std::uint8_t>(cause));
        f.insert(f.end(), objects.begin(), objects.end());
        Finish(f);
        new_data = AnyDue();
        return true;
    }
    new_data = false;
    return false;
}

void TIEC101::Set_opros() {
    std::lock_guard lock(tags_lock);
    // An interrogation supersedes a background scan still under way: its answers carry cause 20.
    for (std::size_t i = 1; i < iec101_tag.size(); ++i) {
        iec101_tag[i].otvet_opros = true;
        iec101_tag[i].otvet_background_scan = false;
    }
    new_data = true;
    Opros_100 = true;
}

void TIEC101::Set_background_scan() {
    std::lock_guard lock(tags_lock);
    for (std::size_t i = 1; i < iec101_tag.size(); ++i) {
        iec101_tag[i].otvet_background_scan = true;
        iec101_tag[i].otvet_opros = false;
    }
    new_data = true;
    Opros_100 = false;
    last_time_background_scan_101 = rtl::Now();
}

void TIEC101::ExtractAsdu(const TIecDevice& dev, TASDUBuf& r_asduBuf) {
    std::string error;
    std::unique_ptr<TIEC_ASDU> asdu = Ft12FrameAsdu(RxBuf2, dev, error);
    if (!asdu) {
        if (!error.empty()) {
            Last_error_st = error;
            unknown_type = -1;
        }
        return;
    }
    byte_C = static_cast<std::uint8_t>(RxBuf2[4] & 0x0F);
    r_asduBuf.Put(std::move(asdu));
}

bool TIEC101::RaspakKadrTU(const TIecDevice& dev, const TIEC_ASDU& asdu, std::int32_t& ioa,
                           std::uint8_t& command, std::uint8_t& cause, std::int32_t& state) {
    const std::size_t na = ObjectAddressSize(dev);
    if (asdu.Data1.size() < na + 1) return false;
    ioa = static_cast<std::int32_t>(GetLe(asdu.Data1.data(), na));
    command = asdu.Data1[na];
    const bool select = (command & 0x80) != 0;
    const Tiec101_tag* found = nullptr;
    {
        std::lock_guard lock(tags_lock);
        // A tag without a command address (0) takes no commands, not even those for object 0.
        for (std::size_t i = 1; i < iec101_tag.size(); ++i)
            if (iec101_tag[i].Adr_IOA_TU > 0 && iec101_tag[i].Adr_IOA_TU == ioa) found = &iec101_tag[i];
    }
    state = -1;  // 1 on, 0 off, -1 no valid state
    if (asdu.typeCode == kTypeSingleCommand)
        state = command & 1;
    else if (command & 2)
        state = (command & 1) ? -1 : 1;  // DCS 2 on, 3 not permitted
    else if (command & 1)
        state = 0;  // DCS 1 off, 0 not permitted
    if (found == nullptr || state < 0) {
        cause = kCotUnknownObject | kPnBit;
        return true;
    }
    cause = kCotActCon;
    if (!select) {
        exec_addr_tu = ioa;
        exec_ntx = found->nom_tx;
        exec_tu_value = state == 1 ? "1" : "0";
    }
    return true;
}

void TIEC101::FormKadrtu(const TIEC_ASDU& asdu, const TIecDevice& dev, std::int32_t commonAddress,
                         std::int32_t ioa, bool select, std::uint8_t commandByte, std::int32_t state,
                         std::uint8_t cause) {
    // A positive confirmation carries S/E, qualifier 0 and the state (single: 1 on, 0 off; double:
    // 2 on, 1 off); a negative one repeats the command byte as received.
    std::uint8_t answerByte = commandByte;
    if ((cause & kPnBit) == 0 && state >= 0) {
        const int wire = asdu.typeCode == kTypeSingleCommand ? state : (state == 1 ? 2 : 1);
        answerByte = static_cast<std::uint8_t>((select ? 0x80 : 0) | wire);
    }
    std::vector<std::uint8_t> f = Ft12VariableHead(0x08, dev);
    f.push_back(static_cast<std::uint8_t>(asdu.typeCode));
    f.push_back(asdu.SeqNumb);
    f.push_back(cause);
    if (CotSize(dev) == 2) f.push_back(0);
    PutLe(f, static_cast<std::uint32_t>(commonAddress), CommonAddressSize(dev));
    PutLe(f, static_cast<std::uint32_t>(ioa), ObjectAddressSize(dev));
    f.push_back(answerByte);
    Finish(f);
}

void TIEC101::AnswerCommand(const TIecDevice& dev, const TIEC_ASDU& asdu) {
    std::int32_t ioa = 0, state = -1;
    std::uint8_t command = 0, cause = 0;
    if (!RaspakKadrTU(dev, asdu, ioa, command, cause, state)) {
        Last_error_st = "**** ERROR: Короткая команда";
        FormKadr1(0, dev);
        return;
    }
    FormKadrtu(asdu, dev, asdu.LinkAddress, ioa, (command & 0x80) != 0, command, state, cause);
}

void TIEC101::AnswerAsdu(const TIecDevice& dev, const TIEC_ASDU& asdu) {
    if (asdu.ptid == nullptr) {
        // A type this slave does not know: the frame is confirmed on the link, the ASDU dropped.
        Last_error_st = "**** ERROR: Неизвестный тип ASDU = " + std::to_string(asdu.typeCode);
        unknown_type = asdu.typeCode;
        FormKadr1(0, dev);
        return;
    }
    switch (asdu.typeCode) {
        case kTypeInterrogation:
            FormKadr1(0, dev);
            last_time_opros_101 = last_time_background_scan_101 = rtl::Now();
            Set_opros();
            break;
        case kTypeSingleCommand:
        case kTypeDoubleCommand:
            AnswerCommand(dev, asdu);
            break;
        default:
            // Nothing to do for it: the link confirms the frame.
            FormKadr1(0, dev);
            break;
    }
}

void TIEC101::AnswerRequest(const TIecDevice& dev, std::int32_t fc) {
    bool due;
    {
        std::lock_guard lock(tags_lock);
        due = new_data;
    }
    if (due) {
        acd_tx = fc == 10;
        if (fc == 11 && only_class_1) {
            if (!end_of_set_channel && !Opros_100)
                FormKadr1_by_fc(0x29, dev);
            else if (end_of_set_channel)
                FormKadr2(dev, kTypeEndOfInit, kCotInitialised, 2);
            else
                FormKadr2(dev, kTypeInterrogation, kCotActCon, 20);
        } else if (end_of_set_channel) {
            FormKadr2(dev, kTypeEndOfInit, kCotInitialised, 2);
        } else if (Opros_100) {
            FormKadr2(dev, kTypeInterrogation, kCotActCon, 20);
        } else if (!FormKadr_with_data(dev)) {
            FormKadr1(fc, dev);
        }
        return;
    }
    if (end_of_set_channel) {
        FormKadr2(dev, kTypeEndOfInit, kCotInitialised, 2);
    } else if (Opros_100) {
        FormKadr2(dev, kTypeInterrogation, kCotActCon, 20);
    } else {
        FormKadr1(fc, dev);
    }
    const rtl::TDateTime now = rtl::Now();
    if (now - last_time_opros_101 > 30 * rtl::kOneSecond &&
        now - last_time_background_scan_101 > 10 * 60 * rtl::kOneSecond)
        Set_background_scan();
}

void TIEC101::Work(const TIecDevice& dev, TASDUBuf& r_asduBuf, TASDUBuf& t_asduBuf, bool First_opros2) {
    (void)t_asduBuf;
    (void)First_opros2;
    TxBuf.clear();  // an answer is always built anew: a stale frame is never sent again
    fcb_repeated = false;
    unknown_type = 0;
    const bool variable = !RxBuf2.empty() && RxBuf2[0] == kVariableStart;
    const std::uint8_t C = variable ? RxBuf2[4] : byte_C;
    const std::int32_t fc = C & 0x0F;

    // A request with FCV whose FCB did not change: the primary station missed the answer, which
    // goes out again unchanged; the request itself is not carried out a second time.
    if (lastFcv_ && fcbKnown_ && fcb_now == fcb_old) {
        fl101 &= ~0x8u;
        fcb_repeated = true;
        TxBuf = lastAnswer_;
        return;
    }
    if (lastFcv_) {
        fcbKnown_ = true;
        fcb_old = fcb_now;
    }

    std::unique_ptr<TIEC_ASDU> asdu;
    if (fl101 & 0x8) {
        fl101 &= ~0x8u;
        if (variable) ExtractAsdu(dev, r_asduBuf);
    }
    const bool haveAsdu = r_asduBuf.Get(asdu);
    byte_C = C;
    if (haveAsdu) {
        AnswerAsdu(dev, *asdu);
    } else if (fc != 10 && fc != 11) {
        FormKadr1(fc, dev);
        if (fc == 0 || fc == 1) {
            fcbKnown_ = false;  // the next request with FCV starts a new count
            fcb_now = false;
            fcb_old = true;
        }
        if (fc == 0) {
            end_of_set_channel = true;
            begin_time_101 = rtl::Now();
        }
    } else {
        AnswerRequest(dev, fc);
    }
    if (variable && fc == 4) TxBuf.clear();  // no reply expected
    if (lastFcv_) lastAnswer_ = TxBuf;
}

void TIEC101::KadrToStr1(RXdTXd rxtx, std::string& strMess1, std::string& strMess2) const {
    const std::vector<std::uint8_t>& f = rxtx == RXdTXd::RXd ? RxBuf2 : TxBuf;
    strMess1 = (rxtx == RXdTXd::RXd ? "#RX:" : "$TX:") + Hex(f);
    if (f.size() < 3) {
        strMess2.clear();
        return;
    }
    const std::size_t at = f[0] == kVariableStart ? 4 : 1;
    if (f.size() < at + 2) {
        strMess2.clear();
        return;
    }
    const std::uint8_t C = f[at];
    const auto bit = [&](const char* name, std::uint8_t mask) {
        return std::string(",") + name + ((C & mask) ? "=1" : "=0");
    };
    if (rxtx == RXdTXd::RXd)
        strMess2 = "$TX: [ADDR=" + std::to_string(f[at + 1]) + bit("FCV", 0x10) + bit("FCB", 0x20);
    else
        strMess2 = "#RX: [ADDR=" + std::to_string(f[at + 1]) + bit("DFC", 0x10) + bit("ACD", 0x20);
    strMess2 += bit("PRM", 0x40) + "]";
}

}  // namespace tarvik::iec101
