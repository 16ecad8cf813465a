// Unpacking of received ASDUs into the station's signals.
#include "iec/asdu/asdu.h"
#include "iec/base/cp56time.h"
#include "iec/base/messages.h"
#include "iec/base/text_tools.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/numbers.h"

namespace tarvik::iec {

TIecRequest& IecRequest() {
    static TIecRequest request;
    return request;
}

std::string TIEC_ASDUt::ReceiveRaspak1() {
    if (!ptid) return {};
    BlockAddress = 0;
    BlockDate = 0;
    const std::int32_t ioa = prm.sz_InfObjAddress;
    const bool sq = isSeqence();
    const std::int32_t payload = sq ? lenData() - ioa - ptid->timelen : lenData();
    const std::int32_t element = sq ? ptid->objlen : ptid->objlen + ioa + ptid->timelen;
    if (ioa < 1 || ioa > 3 || payload != element * nelem) {
        const std::string text = "(err) ReceiveRaspak() ошибка в размере блока" + ptid->Text;
        IecMessBuff().Put(kMessError, text, rtl::Now());
        return text;
    }
    std::string first;
    std::int32_t idx = 0;
    if (sq) {
        BlockAddress = ReadIoa(Data1, idx, prm);
        if (ptid->timelen > 0) GetDate(Data1, lenData() - ptid->timelen, BlockDate, ptid->timelen);
    }
    for (std::int32_t i = 0; i < nelem; ++i) {
        const std::string text = RaspakInformObject(i, idx);
        if (!text.empty()) {
            IecMessBuff().Put(kMessUnpack, "(iec2) " + text, rtl::Now());
            if (first.empty()) first = text;
        }
        idx += element;
    }
    return first;
}

std::string TIEC_ASDUt::RaspakInformObject(std::int32_t ielem, std::int32_t idata) {
    if (!ptid) return {};
    const bool sq = isSeqence();
    std::int32_t address;
    std::int32_t at = idata;  // the element's value
    if (sq) {
        address = BlockAddress + ielem * (ptid->Name == NameTypeIdent::M_BO_TC ? 8 : 1);
    } else {
        const std::int32_t before = at;
        address = ReadIoa(Data1, at, prm);
        if (at == before)
            return "RaspakInformObject() нет адреса объекта в кадре с типом=" + std::to_string(ptid->Code);
    }
    const std::int32_t tail = sq ? 0 : ptid->timelen;
    if (at < 0 || at + ptid->objlen + tail > lenData())
        return "RaspakInformObject() короткий кадр с типом=" + std::to_string(ptid->Code);
    rtl::TDateTime dt = 0;
    if (ptid->timelen > 0) {
        if (sq)
            dt = BlockDate;
        else
            GetDate(Data1, at + ptid->objlen, dt, ptid->timelen);
    }

    TIecRequest& request = IecRequest();
    const auto awaited = [&](std::uint8_t kind) {
        return request.IecRequestKind == kind && request.IecRequestState == kRequestAwaited;
    };
    const auto value = std::span<const std::uint8_t>(Data1).subspan(static_cast<std::size_t>(at));
    using N = NameTypeIdent;
    switch (ptid->Name) {
        case N::C_SC_NA:
            if (COT == kCotActivationCon)
                return "подтверждение активации ТУ. Адрес=" + std::to_string(address);
            if (COT == kCotActivationTerm) return "завершение активации ТУ. Адрес=" + std::to_string(address);
            return {};
        case N::M_EI_NA:
            if (awaited(kRequestEndOfInit)) request.IecRequestState = kRequestAnswered;
            return {};
        case N::C_IC_NA:
            if (awaited(kRequestInterrogation)) request.IecRequestState = kRequestAnswered;
            return "КП сообщает о завершении Команды опроса";
        case N::C_CS_NA:
            if (awaited(kRequestClockSync) && COT == kCotActivationCon) {
                request.IecRequestState = kRequestAnswered;
                rtl::TDateTime station = 0;
                UnpackCp56Time(value.first<kCp56Length>(), station);
                return "Есть синхронизация КП. Задержка составила " +
                       std::to_string(rtl::Round((rtl::Now() - station) * rtl::kMSecsPerDay)) + " ms";
            }
            return {};
        case N::C_CD_NA:
            if (awaited(kRequestDelay) && COT == kCotActivationCon) {
                request.IecRequestState = kRequestAnswered;
                request.IecReceivedDelay = value[0] | (value[1] << 8);
                return "Получена задержка от КП = " + std::to_string(request.IecReceivedDelay) + " ms";
            }
            return "Кадр задержки не ждали. Игнорируем";
        default:
            break;
    }

    enum class Action { ChangeTS1, ChangeVal, SpreadBits, None } action = Action::None;
    switch (ptid->Name) {
        case N::M_SP_NA:
        case N::M_SP_TA:
        case N::M_DP_NA:
        case N::M_DP_TA:
        case N::M_SP_TB:
        case N::M_DP_TB:
            action = Action::ChangeTS1;
            break;
        case N::M_ST_NA:
        case N::M_ST_TA:
        case N::M_BO_NA:
        case N::M_BO_TA:
        case N::M_ME_NA:
        case N::M_ME_TA:
        case N::M_ME_NB:
        case N::M_ME_TB:
        case N::M_ME_NC:
        case N::M_ME_TC:
        case N::M_PS_NA:
        case N::M_ME_ND:
        case N::M_ST_TB:
        case N::M_BO_TB:
        case N::M_ME_TD:
        case N::M_ME_TE:
        case N::M_ME_TF:
        case N::M_IT_NA:
        case N::M_IT_TA:
        case N::M_IT_TB:
            action = Action::ChangeVal;
            break;
        case N::M_BO_TC:
            action = Action::SpreadBits;
            break;
        default:
            return "Нет обработки принятого кадра с типом=" + std::to_string(ptid->Code);
    }

    TTagSignalList& signals = IecTagSignals();
    TTagSignal* ptg = nullptr;
    if (signals.FindTag(TTagSignal::StationKey(StationHost, StationPort), ASDUAddress, address, ptg) < 0) {
        return "Нет адреса " + HexText(ASDUAddress, 4) + ":" + HexText(address, 6) +
               " для бработки принятого кадра с типом=" + std::to_string(ptid->Code);
    }
    if (action == Action::ChangeTS1) return ptg->ChangeTS1(ptid, Data1, static_cast<std::size_t>(at), dt);
    std::string text = ptg->ChangeVal(ptid, Data1, static_cast<std::size_t>(at), dt);
    if (action == Action::SpreadBits && text.empty() && ptg->prNew()) text = signals.RaspakNewTag(ptid, *ptg);
    return text;
}

}  // namespace tarvik::iec
