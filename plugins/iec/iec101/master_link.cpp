#include "plugins/iec/iec101/master_link.h"

#include <algorithm>
#include <memory>

namespace tarvik::iec101plug {

using namespace iec101;  // the FT1.2 frame helpers

void TIEC101::Start(const TIecDevice& dev) {
    fl101 = 0x1;
    linkTimeout_ = dev.LinkTimeOut * rtl::kOneSecond / 1000;
    pollingCycle_ = dev.PollingCycle * rtl::kOneSecond / 1000;
    retries_ = dev.Retries;
    awaitFc_ = -1;
    nsendrepeat_ = 0;
    lastPollAt_ = -1;
    fcb = false;
    acd = false;
    TxBuf.clear();
}

void TIEC101::ClearWaitSend(rtl::TDateTime now) {
    fl101 &= ~0x10u;
    if (fl101 & 0x20) sentAt_ = now;
}

void TIEC101::ReceivePut(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = data[i];
        if (!(fl101 & 0x100)) {
            if (b != kFixedStart && b != kVariableStart && b != kSingleCharAck) continue;
            fl101 |= 0x100;
            RxBuf1.clear();
        }
        if (RxBuf1.size() < kProtBufSize) RxBuf1.push_back(b);
    }
}

bool TIEC101::ReceiveGetKadr(const TIecDevice& dev, bool checkAddress) {
    Last_error_st.clear();
    // Skip to the next start byte (bytes left behind a refused frame may not begin with one).
    const auto start = std::find_if(RxBuf1.begin(), RxBuf1.end(), [](std::uint8_t b) {
        return b == kFixedStart || b == kVariableStart || b == kSingleCharAck;
    });
    RxBuf1.erase(RxBuf1.begin(), start);
    if (RxBuf1.empty()) {
        fl101 &= ~0x100u;
        return false;
    }
    if (RxBuf1.size() > kCollectLimit) {
        // No answer is that long: what was collected is noise.
        Last_error_st =
            "**** ERROR: Принято больше " + std::to_string(kCollectLimit) + " байт, данные сброшены";
        RxBuf1.clear();
        fl101 &= ~0x100u;
        return false;
    }
    if (RxBuf1[0] == kSingleCharAck) {
        RxBuf2.assign(1, kSingleCharAck);
        RxBuf1.erase(RxBuf1.begin());
        if (RxBuf1.empty()) fl101 &= ~0x100u;
        byte_C = 0;
        return true;
    }
    const TFt12Take taken = Ft12TakeFrame(RxBuf1, RxBuf2, dev, Last_error_st);
    if (taken == TFt12Take::Incomplete) return false;
    if (RxBuf1.empty()) fl101 &= ~0x100u;
    if (taken == TFt12Take::Refused) return false;
    const std::size_t from = RxBuf2[0] == kFixedStart ? 1 : 4;
    const std::uint8_t C = RxBuf2[from];
    const std::uint32_t A = GetLe(&RxBuf2[from + 1], LinkAddressSize(dev));
    if (checkAddress && A != static_cast<std::uint32_t>(dev.LinkAddress)) {
        Last_error_st = "**** ERROR: Не тот адрес КП = " + std::to_string(A);
        return false;
    }
    byte_C = C;
    return true;
}

void TIEC101::FillTime(const TIecDevice& dev, rtl::TDateTime now) {
    const std::size_t head = 5 + LinkAddressSize(dev);
    const std::size_t at = head + 2 + CotSize(dev) + CommonAddressSize(dev) + ObjectAddressSize(dev);
    if (TxBuf.size() < at + kAcomDataSize + 2 || TxBuf[0] != kVariableStart || TxBuf[head] != 103) return;
    DateTimeToCP56(&TxBuf[at], now);
    TxBuf[TxBuf.size() - 2] = Ft12Checksum(&TxBuf[4], TxBuf.size() - 6);
}

bool TIEC101::Expects(std::int32_t fc) const {
    switch (awaitFc_) {
        case 0:
        case 1:
        case 2:
        case 3:
            return fc == 0 || fc == 1;
        case 8:
        case 9:
            return fc == 11;
        case 10:
        case 11:
            return fc == 8 || fc == 9;
        default:
            return false;
    }
}

bool TIEC101::PrimaryNext(const TIecDevice& dev, TASDUBuf& t_asduBuf, rtl::TDateTime now,
                          bool* firstCommand) {
    if (!(fl101 & 0x1) || (fl101 & 0x4)) return false;
    if (fl101 & 0x20) {
        if (now - sentAt_ < linkTimeout_) return false;
        Last_error_st = "Нет подтверждения на посылку!";
        // Once a frame has come since the reset (08h), the same bytes go out again however
        // often; the caller decides when a silent station's link starts again.
        if (nsendrepeat_ < retries_ || (fl101 & 0x8)) {
            ++nsendrepeat_;
            TxBuf = lastSent_;
            fl101 |= 0x10;
            sentAt_ = now;
            return true;
        }
        Last_error_st = "Старт соединения";
        fl101 &= ~(0x20u | 0x1000u | 0x2000u);
        awaitFc_ = -1;
    }
    std::int32_t fc;
    std::unique_ptr<TIEC_ASDU> asdu;
    if (!(fl101 & 0x1000)) {
        fc = 0;
    } else if (!(fl101 & 0x2000)) {
        fc = 9;
    } else if (acd) {
        fc = 10;  // class 1 data wait: they go before a queued ASDU
    } else if (t_asduBuf.Get(asdu)) {
        fc = 3;
    } else {
        if (lastPollAt_ >= 0 && now - lastPollAt_ < pollingCycle_) return false;
        fc = 11;
    }
    // The first queued ASDU of a station may go out before the link is up, or ahead of class 1.
    if (!asdu && fc != 11 && firstCommand != nullptr && *firstCommand && t_asduBuf.Get(asdu)) {
        *firstCommand = false;
        fc = 3;
    }
    if (fc == 10 || fc == 11) lastPollAt_ = now;
    const bool fcv = fc != 0 && fc != 9;
    const auto c = static_cast<std::uint8_t>(0x40 | (fcv ? 0x10 | (fcb ? 0x20 : 0) : 0) | fc);
    if (asdu) {
        std::vector<std::uint8_t> f = Ft12VariableHead(c, dev);
        f.push_back(static_cast<std::uint8_t>(asdu->typeCode));
        f.push_back(asdu->SeqNumb);
        f.push_back(asdu->COT);
        if (CotSize(dev) == 2) f.push_back(0);
        PutLe(f, static_cast<std::uint32_t>(asdu->LinkAddress), CommonAddressSize(dev));
        f.insert(f.end(), asdu->Data1.begin(), asdu->Data1.end());
        Ft12FinishVariable(f);
        TxBuf = std::move(f);
    } else {
        TxBuf = Ft12FixedFrame(c, dev);
    }
    fl101 |= 0x10;
    lastSent_ = TxBuf;
    awaitFc_ = fc;
    nsendrepeat_ = 0;
    sentAt_ = now;
    fl101 |= 0x20;
    return true;
}

void TIEC101::PrimaryAnswer(const TIecDevice& dev, TASDUBuf& r_asduBuf) {
    if (RxBuf2.size() == 1 && RxBuf2[0] == kSingleCharAck) {
        // The single character stands for the fixed answer the request allows: ACK or "no data".
        byte_C = awaitFc_ == 10 || awaitFc_ == 11 ? 9 : 0;
    }
    const std::int32_t fc = byte_C & 0x0F;
    if (!(fl101 & 0x20)) {
        Last_error_st = "Получен кадр, спорадически!";
        return;
    }
    // An answer with a code the request does not allow is reported and used all the same.
    if (!Expects(fc)) Last_error_st = "Получен кадр, спорадически!";
    fl101 &= ~0x20u;
    acd = (byte_C & 0x20) != 0;
    const std::int32_t request = awaitFc_;
    awaitFc_ = -1;
    nsendrepeat_ = 0;
    if (request == 0) {
        if (fc == 0) {
            fl101 |= 0x1000;
            fcb = true;  // the first request with FCV after a reset carries FCB 1
        }
    } else if (request == 9) {
        if (fc == 11) fl101 |= 0x2000;
    } else {
        fcb = !fcb;
    }
    ExtractAsdu(dev, r_asduBuf);
}

void TIEC101::ExtractAsdu(const TIecDevice& dev, TASDUBuf& r_asduBuf) {
    std::string error;
    std::unique_ptr<TIEC_ASDU> asdu = Ft12FrameAsdu(RxBuf2, dev, error);
    if (!asdu) {
        if (!error.empty()) Last_error_st = error;
        return;
    }
    byte_C = static_cast<std::uint8_t>(RxBuf2[4] & 0x0F);
    r_asduBuf.Put(std::move(asdu));
}

}  // namespace tarvik::iec101plug
