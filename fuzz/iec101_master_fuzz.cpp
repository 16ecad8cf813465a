// The IEC 101 controlling station on arbitrary answers: the first byte picks the station's
// address sizes and whether a command is under way; the rest is what the line delivers, in
// reads whose sizes the stream itself gives. Visits take frames out of it, answer the link and
// unpack every ASDU into the signals; every request sent must be a well-formed frame.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "iec/signals/categories.h"
#include "plugins/iec/iec101/station_visit.h"

using namespace tarvik;
using namespace tarvik::iec101plug;

namespace {

class TFuzzLine : public TIec101Transport {
  public:
    void SendBytes(std::span<const std::uint8_t> f) override {
        if (f.empty()) return;
        if (f[0] == iec101::kFixedStart) {
            if (f.size() != 4 + na || f.back() != iec101::kFrameEnd ||
                iec101::Ft12Checksum(&f[1], 1 + na) != f[2 + na])
                __builtin_trap();
            return;
        }
        if (f[0] != iec101::kVariableStart || f[1] != f[2] || f[3] != iec101::kVariableStart ||
            f.size() != static_cast<std::size_t>(f[1]) + 6 || f.back() != iec101::kFrameEnd ||
            iec101::Ft12Checksum(&f[4], f[1]) != f[f.size() - 2])
            __builtin_trap();
    }
    std::vector<std::uint8_t> ReceiveBytes() override {
        if (reads.empty()) return {};
        std::vector<std::uint8_t> b = std::move(reads.front());
        reads.pop_front();
        return b;
    }
    std::size_t na = 1;
    std::deque<std::vector<std::uint8_t>> reads;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t sel = data[0];
    TIecDevice dev;
    dev.SetParamDefault();
    dev.Name = "fuzz";
    dev.LinkAddress = 1;
    dev.sz_LinkAddress = (sel & 1) ? 2 : 1;
    dev.sz_PrichinaPeredachi = (sel & 2) ? 2 : 1;
    dev.sz_ASDUAddress = (sel & 4) ? 2 : 1;
    dev.sz_InfObjAddress = 1 + (sel >> 3) % 3;
    dev.Retries = 3;
    dev.opros_na_ustr = 50;
    TFuzzLine line;
    line.na = static_cast<std::size_t>(dev.sz_LinkAddress);
    // Reads: a length byte, then that many bytes.
    for (std::size_t i = 1; i < size;) {
        const std::size_t n = std::min<std::size_t>(data[i], size - i - 1);
        line.reads.emplace_back(data + i + 1, data + i + 1 + n);
        i += 1 + n;
    }
    rtl::TDateTime now = 46000;
    TIec101Poller poller(
        line, [&now] { return now += rtl::kOneSecond; }, nullptr);
    poller.QuietPause = {};  // the line here has nothing to calm down
    poller.AddStation(dev);
    for (std::int32_t a = 0; a < 40; ++a) {
        iec::TTagSignal s;
        s.Init("s", 1, a,
               iec::IecTagClasses().GetPtc(a % 2 ? iec::TagCategName::tcn_TS : iec::TagCategName::tcn_TIT),
               -1);
        s.SetKpAddress(1);
        poller.Signals.AddTag(s);
    }
    if (sel & 0x40) poller.StartTelecontrol(1, 1, 5, true, (sel >> 4) & 3);
    for (int visit = 0; visit < 8 && !line.reads.empty(); ++visit) poller.PollStation(1);
    return 0;
}
