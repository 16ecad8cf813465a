// The FT1.2 link of the IEC 101 slave on arbitrary bytes: the first byte picks the address sizes
// and the slave's modes, the rest is a received byte stream handed over in pieces whose sizes
// the stream itself gives. Every frame taken is answered; every answer must be a well-formed
// frame (fixed or variable, length, repeat, checksum and end byte right) of the slave's address.
// With selector bit 7 the master's link (the primary role) plays instead: its requests are checked
// the same way and the stream is taken as the answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "iec101_slave/link/ft12_link.h"
#include "plugins/iec/iec101/master_link.h"

using namespace tarvik::iec101;
namespace rtl = tarvik::rtl;

namespace {

void CheckAnswer(const std::vector<std::uint8_t>& f, std::size_t na) {
    if (f.empty()) return;
    if (f[0] == kFixedStart) {
        if (f.size() != 4 + na || f.back() != kFrameEnd || Ft12Checksum(&f[1], 1 + na) != f[2 + na])
            __builtin_trap();
        return;
    }
    if (f[0] != kVariableStart || f.size() < 6 + 1 + na || f[1] != f[2] || f[3] != kVariableStart ||
        f.size() != static_cast<std::size_t>(f[1]) + 6 || f.back() != kFrameEnd ||
        Ft12Checksum(&f[4], f[1]) != f[f.size() - 2])
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t sel = data[0];
    TIecDevice dev;
    dev.SetParamDefault();
    dev.LinkAddress = 1;
    dev.sz_LinkAddress = (sel & 1) ? 2 : 1;
    dev.sz_PrichinaPeredachi = (sel & 2) ? 2 : 1;
    dev.sz_ASDUAddress = (sel & 4) ? 2 : 1;
    dev.sz_InfObjAddress = 1 + (sel >> 3) % 3;
    TIEC101 link;
    tarvik::iec101plug::TIEC101 master;
    link.only_class_1 = (sel & 0x20) != 0;
    link.Without_Timestamp = (sel & 0x40) != 0;
    link.Max_kol_signals_in_packet_t = sel >> 2;
    for (int i = 0; i < 40; ++i) {
        Tiec101_tag s;
        s.type_TS_TI = i % 3;
        s.type_TS_30_31 = s.type_TS_TI == 2 ? 2 + (i & 1) : i & 1;
        s.Adr_IOA = 100 + i;
        s.Adr_IOA_TU = i;
        s.nom_tx = i + 1;
        s.Value_TS = i;
        s.Value_TI = i * 1.5;
        s.otvet_sporadik = (i & 4) != 0;
        link.iec101_tag.push_back(s);
    }
    link.new_data = true;
    TASDUBuf r, t;
    const std::size_t na = dev.sz_LinkAddress == 2 ? 2 : 1;
    // Selector bit 7: the master's link sends requests and the stream holds the answers.
    const bool primary = (sel & 0x80) != 0;
    rtl::TDateTime now = 46000;
    if (primary) {
        dev.LinkTimeOut = 100;
        dev.Retries = 1;
        master.Start(dev);
    }
    std::size_t pos = 1;
    while (pos < size) {
        if (primary) {
            now += rtl::kOneSecond / 20;
            if (data[pos] & 0x40)
                t.Put(std::make_unique<TIEC_ASDU>(1, 1, 45, 1, 6, 3, 7, TACOMDATA{7, 0, 1}));
            if (master.PrimaryNext(dev, t, now)) {
                CheckAnswer(master.TxBuf, na);
                master.ClearWaitSend(now);
            }
            const std::size_t piece = 1 + data[pos] % 64;
            const std::size_t n = piece < size - pos ? piece : size - pos;
            master.ReceivePut(data + pos, n);
            pos += n;
            for (int guard = 0; guard < 1000; ++guard) {
                if (master.ReceiveGetKadr(dev, false)) {
                    master.PrimaryAnswer(dev, r);
                    std::unique_ptr<TIEC_ASDU> asdu;
                    r.Get(asdu);
                    continue;
                }
                if (master.Last_error_st.empty()) break;
            }
            if (master.RxBuf1.size() > kProtBufSize) __builtin_trap();
            continue;
        }
        const std::size_t piece = 1 + data[pos] % 64;
        const std::size_t n = piece < size - pos ? piece : size - pos;
        link.ReceivePut(data + pos, n);
        pos += n;
        for (int guard = 0; guard < 1000; ++guard) {
            if (link.ReceiveGetKadr(dev)) {
                link.SetReseiveKadr();
                link.Work(dev, r, t, false);
                CheckAnswer(link.TxBuf, na);
                std::string s1, s2;
                link.KadrToStr1(RXdTXd::RXd, s1, s2);
                link.KadrToStr1(RXdTXd::TXd, s1, s2);
                continue;
            }
            if (link.Last_error_st.empty()) break;
        }
        if (link.RxBuf1.size() > kProtBufSize) __builtin_trap();
    }
    return 0;
}
