// The IEC 104 controlled station on an arbitrary received byte stream: after STARTDT the bytes
// arrive in reads whose sizes the first byte picks; between reads the station runs its service,
// sends what is due and executes commands. Every frame it sends must be a whole APDU.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "iec/station/station.h"

using namespace tarvik::iec;

namespace {

class TCheckingTransport : public T104Transport {
  public:
    bool Connected() const override { return open; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        if (bytes.size() < 6 || bytes[0] != 0x68 || bytes[1] != bytes.size() - 2) __builtin_trap();
        return true;
    }
    void Close() override { open = false; }
    std::string RemoteAddress() const override { return "127.0.0.1"; }
    int RemotePort() const override { return 2404; }
    bool open = true;
};

// Points at 1-20 (1 takes commands at 101, 2 double commands at 102), values at 201-210 (201
// takes set-points at 301), common address 1.
void PrepareSignals() {
    static const bool ready = [] {
        TArmSignals& arm = IecConfig().IecArmSignals;
        for (std::int32_t obj : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 201, 202, 203,
                                 204, 205, 206, 207, 208, 209, 210}) {
            const bool point = obj < 200;
            TArmRec* rec = arm.AddRec(1, point ? SignalType::stTS : SignalType::stTIT, "S" + std::to_string(obj), 8272);
            const std::int32_t tu = obj == 1 ? 101 : obj == 2 ? 102 : obj == 201 ? 301 : 0;
            rec->SetParam(1, "", 1, obj, tu ? 1 : 0, tu, nullptr);
            TTagSignal s;
            s.Init(rec->DispName(), 1, obj, IecTagClasses().GetPtc(point ? TagCategName::tcn_TS : TagCategName::tcn_TIT),
                   arm.Count() - 1);
            IecTagSignals().AddTag(s);
            IecTagSignals().GetTag(IecTagSignals().Count() - 1)->SetIEC_Type_TS(obj == 2 ? 2 : 1);
        }
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    PrepareSignals();
    TPrmn prm;
    FillDefaultPrmn(prm, kLinkKind104, "127.0.0.1", 2404, 12, 8, 30, 15, 10, 20);
    TIecPUServ station(IecConfig().IecArmSignals.Count(), prm);
    TCheckingTransport transport;
    TArmClient* client = station.ArmClients.AddArmClient("f", "127.0.0.1", true, false);
    if (station.ConnectSocket(&transport, client, false) != 0) __builtin_trap();
    const std::uint8_t startdt[] = {0x68, 4, 0x07, 0, 0, 0};
    station.Receive(&transport, false, startdt);
    for (std::int32_t i = 0; i < 30; i += 3) station.SetNewTsTitMask(i);
    const std::size_t chunk = 1 + data[0] % 64;
    std::size_t commands = 0;
    for (std::size_t pos = 1; pos < size && transport.open; pos += chunk) {
        const std::size_t n = std::min(chunk, size - pos);
        station.Receive(&transport, false, std::span(data + pos, n));
        station.ConnectService();
        station.SendNewTsTit();
        station.ExecuteIec104Commands([&](const std::string&, const std::string&) { ++commands; });
    }
    if (commands > size) __builtin_trap();
    return 0;
}
