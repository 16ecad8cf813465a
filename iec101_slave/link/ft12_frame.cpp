#include "iec101_slave/link/ft12_frame.h"

#include <algorithm>

namespace tarvik::iec101 {

std::uint8_t Ft12Checksum(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::size_t LinkAddressSize(const TIecDevice& dev) {
    return dev.sz_LinkAddress == 2 ? 2 : 1;
}
std::size_t CotSize(const TIecDevice& dev) {
    return dev.sz_PrichinaPeredachi == 2 ? 2 : 1;
}
std::size_t CommonAddressSize(const TIecDevice& dev) {
    return dev.sz_ASDUAddress == 2 ? 2 : 1;
}
std::size_t ObjectAddressSize(const TIecDevice& dev) {
    return std::clamp<std::size_t>(dev.sz_InfObjAddress, 1, 3);
}

void PutLe(std::vector<std::uint8_t>& f, std::uint32_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetLe(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

std::vector<std::uint8_t> Ft12FixedFrame(std::uint8_t control, const TIecDevice& dev) {
    std::vector<std::uint8_t> f{kFixedStart, control};
    PutLe(f, static_cast<std::uint32_t>(dev.LinkAddress), LinkAddressSize(dev));
    f.push_back(Ft12Checksum(&f[1], f.size() - 1));
    f.push_back(kFrameEnd);
    return f;
}

std::vector<std::uint8_t> Ft12VariableHead(std::uint8_t control, const TIecDevice& dev) {
    std::vector<std::uint8_t> f{kVariableStart, 0, 0, kVariableStart, control};
    PutLe(f, static_cast<std::uint32_t>(dev.LinkAddress), LinkAddressSize(dev));
    return f;
}

void Ft12FinishVariable(std::vector<std::uint8_t>& f) {
    // f holds 68 L L 68 and C up to the last ASDU byte.
    const std::size_t L = f.size() - 4;
    f[1] = f[2] = static_cast<std::uint8_t>(L);
    f.push_back(Ft12Checksum(&f[4], L));
    f.push_back(kFrameEnd);
}

TFt12Take Ft12TakeFrame(std::vector<std::uint8_t>& rx, std::vector<std::uint8_t>& frame,
                        const TIecDevice& dev, std::string& error) {
    const std::size_t na = LinkAddressSize(dev);
    std::size_t length = 0;
    std::size_t from = 0;  // first byte of the checksum
    if (rx[0] == kFixedStart) {
        length = 4 + na;
        from = 1;
    } else {
        if (rx.size() < 4) return TFt12Take::Incomplete;
        const std::uint8_t L = rx[1];
        if (rx[2] != L || rx[3] != kVariableStart || L < 1 + na) {
            // No frame begins here: the caller looks for the next start byte.
            rx.erase(rx.begin());
            error = "**** ERROR: Ошибка формата кадра";
            return TFt12Take::Refused;
        }
        length = static_cast<std::size_t>(L) + 6;
        from = 4;
    }
    if (rx.size() < length) return TFt12Take::Incomplete;
    frame.assign(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(length));
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(length));
    if (frame[length - 1] != kFrameEnd) {
        error = "**** ERROR: Ошибка формата кадра";
        return TFt12Take::Refused;
    }
    if (Ft12Checksum(&frame[from], length - 2 - from) != frame[length - 2]) {
        error = "**** ERROR: Ошибка контрольной суммы";
        return TFt12Take::Refused;
    }
    return TFt12Take::Frame;
}

std::unique_ptr<TIEC_ASDU> Ft12FrameAsdu(const std::vector<std::uint8_t>& f, const TIecDevice& dev,
                                         std::string& error) {
    if (f.empty() || f[0] != kVariableStart) return nullptr;
    const std::size_t na = LinkAddressSize(dev), nc = CotSize(dev), nca = CommonAddressSize(dev);
    const std::size_t head = 5 + na;       // first ASDU byte
    const std::size_t end = f.size() - 2;  // CS
    if (end <= head) return nullptr;       // a frame without an ASDU
    if (end < head + 2 + nc + nca) {
        error = "**** ERROR: Короткий ASDU";
        return nullptr;
    }
    const std::uint8_t type = f[head], qualifier = f[head + 1], cause = f[head + 2];
    const std::size_t caAt = head + 2 + nc;
    const auto ca = static_cast<std::int32_t>(GetLe(&f[caAt], nca));
    const std::size_t dataAt = caAt + nca;
    auto asdu = std::make_unique<TIEC_ASDU>(static_cast<std::int32_t>(GetLe(&f[5], na)), ca, type, qualifier,
                                            cause, static_cast<std::int32_t>(end - dataAt), 0);
    std::copy(f.begin() + static_cast<std::ptrdiff_t>(dataAt), f.begin() + static_cast<std::ptrdiff_t>(end),
              asdu->Data1.begin());
    return asdu;
}

}  // namespace tarvik::iec101
