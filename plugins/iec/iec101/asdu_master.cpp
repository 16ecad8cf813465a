#include "plugins/iec/iec101/asdu_master.h"

#include <algorithm>

#include "iec/asdu/asdu.h"
#include "iec/base/cp56time.h"
#include "iec/base/messages.h"
#include "iec/signals/categories.h"
#include "iec/types/type_ident.h"

namespace tarvik::iec101plug {

namespace {

using N = iec::NameTypeIdent;

std::size_t IoaSize(const TIecDevice& dev) {
    return std::clamp<std::size_t>(dev.sz_InfObjAddress, 1, 3);
}

void PutIoa(std::vector<std::uint8_t>& d, const TIecDevice& dev, std::int32_t address) {
    for (std::size_t i = 0; i < IoaSize(dev); ++i) d.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
}

std::int32_t GetIoa(std::span<const std::uint8_t> data, std::size_t pos, std::size_t n) {
    std::int32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::int32_t>(data[pos + i]) << (8 * i);
    return v;
}

// A new ASDU of one element: the object address, then the element's octets.
void Make(const TIecDevice& dev, std::int32_t commonAddress, std::uint8_t type, std::uint8_t cause,
          std::int32_t objAddress, std::span<const std::uint8_t> element, PAsdu& slot) {
    slot.reset();
    std::vector<std::uint8_t> data;
    PutIoa(data, dev, objAddress);
    data.insert(data.end(), element.begin(), element.end());
    slot = std::make_unique<TIEC_ASDU>(dev.KPAddress2, commonAddress, type, 1, cause,
                                       static_cast<std::int32_t>(data.size()), objAddress);
    slot->Data1 = std::move(data);
    slot->ptid = iec::IecTypeIdents().FindTypeIdent(type);
}

void BuildCommand(const TIecDevice& dev, const TTelecontrol& tu, bool select, PAsdu& slot) {
    const bool doublePoint = tu.TuKind == 2 || tu.TuKind == 3;
    std::uint8_t value = doublePoint ? (tu.TuOn ? 2 : 1) : (tu.TuOn ? 1 : 0);
    value = static_cast<std::uint8_t>(value | ((dev.tu_bit_QU & 0x1F) << 2) | (select ? 0x80 : 0));
    Make(dev, tu.TuAsduAddr, doublePoint ? kTypeDoubleCommand : kTypeSingleCommand, kCotActivation,
         tu.TuObjAddr, std::span(&value, 1), slot);
}

// Single points of a bit string: bit j of `bits` to the signal at address + j.
constexpr std::int32_t SpreadBits(N name) {
    switch (name) {
        case N::M_PS_NA:
            return 16;
        case N::M_BO_NA:
            return 32;
        case N::M_BO_TC:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

void BuildInterrogation(const TIecDevice& dev, PAsdu& slot) {
    const std::uint8_t qoi = kQoiStation;
    Make(dev, dev.LinkAddress, kTypeInterrogation, kCotActivation, 0, std::span(&qoi, 1), slot);
}

void BuildCounterInterrogation(const TIecDevice& dev, PAsdu& slot) {
    const std::uint8_t qcc = kQccGeneral;
    Make(dev, dev.LinkAddress, kTypeCounterInterrogation, kCotActivation, 0, std::span(&qcc, 1), slot);
}

void BuildReadCommand(TIecDevice& dev, std::int32_t objAddress, PAsdu& slot) {
    dev.Adddres_obj_102 = objAddress;
    Make(dev, dev.LinkAddress, kTypeRead, kCotActivation, objAddress, {}, slot);
}

void BuildSelectCommand(const TIecDevice& dev, const TTelecontrol& tu, PAsdu& slot) {
    BuildCommand(dev, tu, true, slot);
}

void BuildExecuteCommand(const TIecDevice& dev, const TTelecontrol& tu, PAsdu& slot) {
    BuildCommand(dev, tu, false, slot);
}

void CreateAsduCommand(std::int32_t number, const TIecDevice& dev, rtl::TDateTime now, PAsdu& slot) {
    const std::uint8_t delay[2] = {0, 0};
    switch (number) {
        case 2:
        case 3:
            Make(dev, dev.LinkAddress, kTypeDelayAcquisition, number == 2 ? kCotActivation : kCotSpontaneous,
                 0, delay, slot);
            return;
        case 4: {
            std::array<std::uint8_t, iec::kCp56Length> time{};
            iec::PackCp56Time(time, now);
            Make(dev, dev.LinkAddress, kTypeClockSync, kCotActivation, 0, time, slot);
            return;
        }
        default:
            slot.reset();
            iec::IecMessBuff().Put(iec::kMessError,
                                   "CreateAsduCommand(). Неизвестная команда=" + std::to_string(number), now);
    }
}

bool GetDate(std::span<const std::uint8_t> data, std::size_t pos, std::string& error, rtl::TDateTime& dt,
             std::int32_t len) {
    error.clear();
    if (len < 1 || pos > data.size() || data.size() - pos < static_cast<std::size_t>(len)) {
        error = " Плохая метка времени";
        return false;
    }
    const auto b = data.subspan(pos, static_cast<std::size_t>(len));
    if (len < static_cast<std::int32_t>(iec::kCp56Length)) {
        // Millisecond, second and minute from the tag; date and hour from the clock.
        if (iec::GetDate(data, static_cast<std::int32_t>(pos), dt, len)) return true;
        error = " Плохая метка времени";
        return false;
    }
    const int ms = b[0] | (b[1] << 8);
    const int minute = b[2] & 0x3F, hour = b[3] & 0x1F, day = b[4] & 0x1F, month = b[5] & 0x0F;
    const int year = (b[6] & 0x7F) + 2000;
    if (year < 2001 || year > 2099 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        ms >= 60000)
        return false;
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(year, month, day, date) ||
        !rtl::TryEncodeTime(hour, minute, ms / 1000, ms % 1000, time)) {
        error = " Плохая метка времени";
        return false;
    }
    dt = date + time;
    return true;
}

void TAsduReceiver::ReceiveRaspak(TIecDevice& dev, const TIEC_ASDU& asdu) {
    const iec::TTypeIdent* t = iec::IecTypeIdents().FindTypeIdent(asdu.typeCode);
    if (t == nullptr) {
        Log("**** ERROR: Неизвестный тип ASDU = " + std::to_string(asdu.typeCode));
        return;
    }
    // Confirmations of single and double commands.
    if (asdu.typeCode == kTypeSingleCommand || asdu.typeCode == kTypeDoubleCommand) {
        if (asdu.COT == kCotActivationCon) {
            dev.select_get = true;
            dev.exec_get = true;
            dev.error_tu = false;
        } else if (asdu.COT == (kCotActivationCon | kCotNegative)) {
            dev.error_tu = true;
        }
    }
    const std::size_t ioa = IoaSize(dev);
    const std::size_t len = asdu.Data1.size();
    const bool sq = (asdu.SeqNumb & 0x80) != 0;
    const std::int32_t nelem = asdu.SeqNumb & 0x7F;
    const auto objlen = static_cast<std::size_t>(std::max(t->objlen, 0));
    const auto timelen = static_cast<std::size_t>(std::max(t->timelen, 0));
    const std::size_t element = sq ? objlen : objlen + ioa + timelen;
    const std::size_t fixed = sq ? ioa + timelen : 0;
    if (len < fixed || len - fixed != element * static_cast<std::size_t>(nelem)) {
        Log("(err) ReceiveRaspak() ошибка в размере блока " + t->Text);
        return;
    }
    std::size_t pos = 0;
    std::int32_t blockAddress = 0;
    rtl::TDateTime blockDate = 0;
    if (sq) {
        blockAddress = GetIoa(asdu.Data1, 0, ioa);
        pos = ioa;
        if (timelen > 0) {
            std::string error;
            GetDate(asdu.Data1, len - timelen, error, blockDate, t->timelen);
            if (!error.empty()) {
                Log("(err) ReceiveRaspak()" + error + " " + t->Text);
                return;
            }
        }
    }
    for (std::int32_t i = 0; i < nelem; ++i) {
        RaspakInformObject(dev, asdu, *t, i, pos, blockAddress, blockDate);
        pos += element;
    }
}

iec::TTagSignal* TAsduReceiver::Find(const TIecDevice& dev, const TIEC_ASDU& asdu, std::int32_t address,
                                     std::int32_t type) {
    iec::TTagSignal* ptg = nullptr;
    if (signals_.FindTag(dev.KPAddress2, asdu.LinkAddress, address, ptg) >= 0) return ptg;
    if (signals_.FindTag(dev.KPAddress2, dev.LinkAddress, address, ptg) >= 0) return ptg;
    if (unknown_.emplace(dev.KPAddress2, asdu.LinkAddress, address).second)
        Log("Нет адреса " + std::to_string(address) +
            " для бработки принятого кадра с типом=" + std::to_string(type));
    return nullptr;
}

void TAsduReceiver::RaspakInformObject(const TIecDevice& dev, const TIEC_ASDU& asdu, const iec::TTypeIdent& t,
                                       std::int32_t i, std::size_t pos, std::int32_t blockAddress,
                                       rtl::TDateTime blockDate) {
    const bool sq = (asdu.SeqNumb & 0x80) != 0;
    const std::size_t ioa = IoaSize(dev);
    const std::int32_t bits = SpreadBits(t.Name);
    std::int32_t address;
    if (sq) {
        address = blockAddress + i * (bits > 0 ? bits : 1);
    } else {
        address = GetIoa(asdu.Data1, pos, ioa);
        pos += ioa;
    }
    rtl::TDateTime dt = 0;
    if (t.timelen > 0) {
        if (sq) {
            dt = blockDate;
        } else {
            std::string ignored;
            GetDate(asdu.Data1, pos + static_cast<std::size_t>(t.objlen), ignored, dt, t.timelen);
        }
    }
    switch (t.Name) {
        case N::M_SP_NA:
        case N::M_SP_TA:
        case N::M_DP_NA:
        case N::M_DP_TA:
        case N::M_SP_TB:
        case N::M_DP_TB:
            if (iec::TTagSignal* ptg = Find(dev, asdu, address, t.Code)) {
                const std::string text = ptg->ChangeTS1(&t, asdu.Data1, pos, dt);
                if (!text.empty()) Log(text);
            }
            return;
        case N::M_PS_NA:
        case N::M_BO_NA:
        case N::M_BO_TC: {
            // Status bits from the first octets, low octet first; the quality octet (none for
            // the 8-bit state information) after them.
            const std::size_t quality = t.Name == N::M_BO_TC ? 0 : 4;
            if (pos + std::max<std::size_t>(quality, static_cast<std::size_t>(bits / 8 - 1)) >=
                asdu.Data1.size())
                return;
            const std::uint8_t qds = quality > 0 ? asdu.Data1[pos + quality] : 0;
            const iec::TTagCategory* single =
                iec::IecValueCategories().GetPtc(iec::TagCategName::dcn_SingleTS1);
            const iec::TTypeIdent* sp = iec::IecTypeIdents().FindTypeIdent(N::M_SP_NA);
            for (std::int32_t j = 0; j < bits; ++j) {
                iec::TTagSignal* ptg = Find(dev, asdu, address + j, t.Code);
                if (ptg == nullptr) continue;
                const auto bit = static_cast<std::uint8_t>(
                    (asdu.Data1[pos + static_cast<std::size_t>(j / 8)] >> (j % 8)) & 1);
                ptg->SetReceivedOctet(bit, qds, quality > 0, dt, sp->qtype, single);
            }
            return;
        }
        case N::M_ST_NA:
        case N::M_ST_TA:
        case N::M_ME_NA:
        case N::M_ME_TA:
        case N::M_ME_NB:
        case N::M_ME_TB:
        case N::M_ME_NC:
        case N::M_ME_TC:
        case N::M_ME_ND:
        case N::M_ST_TB:
        case N::M_BO_TB:
        case N::M_ME_TD:
        case N::M_ME_TE:
        case N::M_ME_TF:
        case N::M_IT_NA:
        case N::M_IT_TA:
        case N::M_IT_TB:
            if (iec::TTagSignal* ptg = Find(dev, asdu, address, t.Code)) {
                const std::string text = ptg->ChangeVal(&t, asdu.Data1, pos, dt);
                if (!text.empty()) Log(text);
            }
            return;
        case N::M_EI_NA:
        case N::C_CS_NA:
            return;
        case N::C_CD_NA:
            Log("Кадр задержки не ждали. Игнорируем");
            return;
        case N::C_IC_NA:
            Log("КП сообщает о завершении Команды опроса");
            return;
        default:
            Log("Нет обработки принятого кадра с типом=" + std::to_string(t.Code));
            return;
    }
}

}  // namespace tarvik::iec101plug
