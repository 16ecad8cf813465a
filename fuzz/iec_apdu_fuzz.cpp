// The IEC 60870-5-104 decoding on arbitrary bytes: the first byte picks the link's address sizes
// and the request the controlling side waits for; the rest is a received byte stream, cut into
// APDUs as the link engine cuts it. Each I frame's ASDU is parsed, shown, unpacked into signals,
// each element unpacked from any start, and built back into an APDU image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "iec/apdu/apdu_buffer.h"
#include "iec/signals/tag_signal_list.h"

using namespace tarvik::iec;

namespace {

TPrmn Prm(std::uint8_t selector) {
    TPrmn p;
    FillDefaultPrmn(p, (selector & 1) != 0 ? 101 : kLinkKind104, "127.0.0.1", 2404, 12, 8, 30, 15, 10, 20);
    if ((selector & 2) != 0) p.sz_COT = 1;
    if ((selector & 4) != 0) p.sz_ASDUAddress = 1;
    p.sz_InfObjAddress = 1 + (selector >> 3) % 3;
    return p;
}

// Signals at common addresses 1 and 3, object addresses 1-31 and 100-139 (points, then values).
void PrepareSignals() {
    static const bool ready = [] {
        for (std::int32_t asdu : {1, 3}) {
            for (std::int32_t obj = 1; obj < 140; ++obj) {
                if (obj == 32) obj = 100;
                TTagSignal s;
                const TagCategName cls = obj < 120 ? TagCategName::tcn_TS : TagCategName::tcn_TIT;
                s.Init("S" + std::to_string(asdu) + "_" + std::to_string(obj), asdu, obj,
                       IecTagClasses().GetPtc(cls), obj);
                IecTagSignals().AddTag(s);
            }
        }
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    PrepareSignals();
    const TPrmn prm = Prm(data[0]);
    IecRequest() = {static_cast<std::uint8_t>(data[0] % 6), static_cast<std::uint8_t>(2 + (data[0] >> 7)), 0};
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    TBufferAPDU received(20);
    std::size_t pos = 0;
    while (pos + 1 < stream.size() && stream[pos] == kApduStart) {
        const std::int32_t frame = stream[pos + 1] + 2;
        T104APDU apdu(stream, static_cast<std::int32_t>(pos), frame, "127.0.0.1", 2404);
        if (apdu.lenData != 0 && apdu.lenData != frame) __builtin_trap();
        pos += static_cast<std::size_t>(frame);
        apdu.toString("rx: ");
        if (apdu.lenData >= kApciLength && (apdu.Data[2] & 1) == kFormatI) {
            std::int32_t ns = -1, nr = -1;
            apdu.GetFromAPCI(kFormatI, ns, nr);
            if (ns < 0 || ns > 32767 || nr < 0 || nr > 32767) __builtin_trap();
            TIEC_ASDUt asdu(apdu.Bytes(), kApciLength, apdu.lenData - kApciLength, prm);
            if (asdu.lenData() > apdu.lenData) __builtin_trap();
            asdu.ToString();
            asdu.ReceiveRaspak1();
            for (std::int32_t i = 0; i < asdu.nelem && i < 8; ++i)
                asdu.RaspakInformObject(i, static_cast<std::int32_t>(data[(i + 1) % size]) - 8);
            const T104APDU image(asdu);
            if (image.lenData > kMaxApduLength || (image.lenData != 0 && image.Data[1] != image.lenData - 2))
                __builtin_trap();
        }
        if (received.Full()) received.Reset(true);
        received.Put1(std::make_unique<T104APDU>(apdu));
        if ((pos & 3) == 0) received.GetToSend();
        if ((pos & 7) == 0) received.Reset(false);
    }
    TTagSignal* changed = nullptr;
    while (IecTagSignals().GetChangedTag(changed)) changed->toString();
    return 0;
}
