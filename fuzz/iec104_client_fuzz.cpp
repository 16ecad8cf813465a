// The IEC 104 controlling side (the master plug-in's connection) on an arbitrary received byte
// stream: after STARTDT con the bytes arrive in reads whose sizes the first byte picks; between
// reads the connection reassembles, interprets and unpacks them and runs its services. Every
// frame it sends must be a whole APDU, and the held bytes never pass the work buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "iec/asdu/asdu.h"
#include "iec/config/stations.h"
#include "iec/link/link104.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"

using namespace tarvik::iec;

namespace {

class TCheckingSocket : public T104ClientSocket {
  public:
    bool Connected() const override { return open; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        if (bytes.size() < 6 || bytes[0] != 0x68 || bytes[1] != bytes.size() - 2) __builtin_trap();
        return (++sends % 7) != 0;  // now and then busy
    }
    void Close() override { open = false; }
    std::string RemoteAddress() const override { return "127.0.0.1"; }
    int RemotePort() const override { return 2404; }
    void Open(const std::string&, int) override { open = true; }
    bool open = true;
    int sends = 0;
};

// Points at 1-10 and values at 201-205, common address 1.
void PrepareSignals() {
    static const bool ready = [] {
        SetTimeTagYearAbove2000(true);
        TArmSignals& arm = IecConfig().IecArmSignals;
        for (std::int32_t obj : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 201, 202, 203, 204, 205}) {
            const bool point = obj < 200;
            TArmRec* rec = arm.AddRec(1, point ? SignalType::stTS : SignalType::stTIT, "S" + std::to_string(obj), 8272);
            rec->SetParam(1, "", 1, obj, 0, 0, nullptr);
            TTagSignal s;
            s.Init(rec->DispName(), 1, obj, IecTagClasses().GetPtc(point ? TagCategName::tcn_TS : TagCategName::tcn_TIT),
                   arm.Count() - 1);
            IecTagSignals().AddTag(s);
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
    prm.CommonAsduAddress = 1;
    TCheckingSocket sock;
    T104Client client(&sock, prm);
    client.setWork(true);
    client.FSyncFirst = (data[0] & 0x80) != 0;
    client.FOprosAfterSync = client.FSyncFirst.load();
    client.DoOnConnect();
    client.Connecting();
    const std::uint8_t con[] = {0x68, 4, 0x0B, 0, 0, 0};
    client.Receive(con);
    client.RaspakReceiveBufferAPDU();
    const std::size_t step = 1 + (data[0] & 0x3F) * 4;
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t n = std::min(step, size - at);
        client.Receive(std::span(data + at, n));
        if (client.PendingBytes() > kClientWorkBuffer) __builtin_trap();
        client.RaspakReceiveBufferAPDU();
        client.FReqOpros101 = (data[at] & 1) != 0;
        client.Connecting();
        client.TuService1();
        client.ConnectService();
        if (!sock.open) {  // the engine closed the link: a new connection
            sock.open = true;
            client.DoOnConnect();
        }
    }
    return 0;
}
