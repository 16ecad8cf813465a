#include "links/modbus_binding.h"

#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/source_path.h"
#include "links/register_values.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {

using modbus::TGroupReadResult;

namespace {

std::string Text(const modbus::TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
modbus::TBytes Bytes(const std::string& text) { return modbus::TBytes(text.begin(), text.end()); }

void Put(std::int32_t nomer, const std::string& text, std::int32_t quality, rtl::TDateTime now) {
    const core::Tx2& tag = core::Store().Tags[nomer];
    core::SetNewValueToPeremNomer(tag.perem.Get(), nomer, text, rtl::StrToFloatDef(text, 0), 0, quality, now, now);
}

}  // namespace

void TModbusBinding::BindModbusRegistersToTags() {
    core::TStore& store = core::Store();
    std::lock_guard lock(mutex_);
    wordOrder_.clear();
    images_.clear();
    lastReads_.clear();
    for (std::int32_t d = 1; d <= t_.Kol_ModBus_dev; ++d) {
        modbus::TModBus_dev& dev = t_.ModBus_dev[d];
        dev.Poz_Alarm_tx = 0;
        for (std::int32_t k = 1; k <= store.Total; ++k) {
            core::Tx2& tag = store.Tags[k];
            if (tag.AppName != dev.Name) continue;
            for (std::int32_t g = 1; g <= dev.Kol_Groups_REG_MB; ++g) {
                modbus::TREG_MB& group = dev.Group_of_REG[g];
                for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
                    modbus::TTAG_REG& reg = group.TagS[i];
                    if (reg.Name_Tag == tag.TopicName) {
                        reg.Nomer_IN_Tx = k;
                        tag.ModBus_dev_Nomer = d;
                        tag.ModBus_REG_Type_0134 = group.Type_OF_REG;
                        tag.ModBus_Nomer_REG = reg.Nomer_Regist;
                        tag.ModBus_Nomer_group_of_REG = g;
                        tag.ModBus_Type_Reg4XXXX = reg.Type_4xxx;
                        tag.Nomer_bit_in_5xxx = reg.Nomer_bita;
                        tag.Data_for_On = Text(reg.Data_for_On);
                        tag.Data_for_Off = Text(reg.Data_for_Off);
                        wordOrder_[k] = reg.Rasp_WORDS_r;
                        if (group.Type_OF_REG == modbus::kHoldingBits)
                            images_[{d, reg.Nomer_Regist}].tags.push_back(k);
                        break;  // on with the next group
                    }
                    if (tag.TopicName == "Alarm") dev.Poz_Alarm_tx = k;
                }
            }
        }
    }
}

void TModbusBinding::StoreModbusGroupResult(const TGroupReadResult& result) {
    const std::int32_t d = result.NomerPC;
    if (d < 1 || d > t_.Kol_ModBus_dev) return;
    const modbus::TModBus_dev& dev = t_.ModBus_dev[d];
    if (result.Tekush_Nomer_REGISTRA_MB < 1 || result.Tekush_Nomer_REGISTRA_MB > dev.Kol_Groups_REG_MB) return;
    const rtl::TDateTime now = rtl::Now();  // one time for the whole group
    DecodeModbusGroup(d, result.Tekush_Nomer_REGISTRA_MB, result, now);
    if (result.NotSent) return;  // no exchange took place: the device's state is unknown
    const std::int32_t alarm = dev.Poz_Alarm_tx;
    if (alarm > 0 && alarm <= core::Store().Total) {
        const std::string text = result.Tekush_Alarm ? "1" : "0";
        if (core::Store().Tags[alarm].GetText() != text) Put(alarm, text, core::kQualityGood, now);
    }
}

void TModbusBinding::DecodeModbusGroup(std::int32_t d, std::int32_t g, const TGroupReadResult& result,
                                       rtl::TDateTime now) {
    modbus::TREG_MB& group = t_.ModBus_dev[d].Group_of_REG[g];
    const std::int32_t kind = group.Type_OF_REG;
    if (kind != 0 && kind != 1 && kind != 3 && kind != 4 && kind != 5) return;
    core::TStore& store = core::Store();
    if (lastReads_.size() <= static_cast<std::size_t>(d)) lastReads_.resize(static_cast<std::size_t>(d) + 1);
    auto& groups = lastReads_[static_cast<std::size_t>(d)];
    if (groups.size() <= static_cast<std::size_t>(g)) groups.resize(static_cast<std::size_t>(g) + 1);
    std::vector<TLastRead>& last = groups[static_cast<std::size_t>(g)];
    const auto tags = static_cast<std::size_t>(group.Kol_TagS);
    if (last.size() <= tags) last.resize(tags + 1);
    for (std::int32_t i = 1; i <= group.Kol_TagS; ++i) {
        modbus::TTAG_REG& reg = group.TagS[i];
        const TTagWords words = TagWords(group, reg, result);
        if (!words.in) continue;
        const std::int32_t r = reg.Nomer_Regist;
        // A word the answer did not carry is not a value of this read: the tag is bad.
        const bool good = words.good;
        std::int32_t image = words.first;
        if (kind == modbus::kHoldingBits) {
            std::lock_guard lock(mutex_);
            if (auto it = images_.find({d, r}); it != images_.end()) {
                it->second.known = good;
                if (good) image = WriteImage(it->second, image, result.WritesDone);
            }
        }
        const bool bound = reg.Nomer_IN_Tx > 0 && reg.Nomer_IN_Tx <= store.Total;
        if (good && kind != 3 && kind != 4 && bound) {
            std::lock_guard lock(mutex_);
            store.Tags[reg.Nomer_IN_Tx].Val_uint16 = image;
        }
        if (reg.Nomer_Error_r != result.Nomer_Error) reg.Nomer_Error_r = result.Nomer_Error;
        // The same words with the same quality as the last read: nothing to store.
        TLastRead& before = last[static_cast<std::size_t>(i)];
        if (before.known && before.good == good && before.first == words.first && before.second == words.second)
            continue;
        before = {true, good, words.first, words.second};
        std::string text = "??";
        if (good) {
            reg.Value = TagValue(kind, reg, words, reg.Value);
            text = rtl::FloatToStr(kind == 3 || kind == 4 ? Scaled(reg.Value, reg.Mnogitel, reg.Smeshenie) : reg.Value);
        }
        if (bound) Put(reg.Nomer_IN_Tx, text, good ? core::kQualityGood : core::kQualityBad, now);
    }
}

void TModbusBinding::WriteModbusTag(std::int32_t nomer, const std::string& value) {
    if (value == "??" || value == "???") return;
    core::TStore& store = core::Store();
    if (nomer < 1 || nomer > store.Total) return;
    const double number = value == "True" ? 1 : value == "False" ? 0 : rtl::StrToFloatDef(value, 0);
    core::Tx2& tag = store.Tags[nomer];
    if (tag.ModBus_dev_Nomer <= 0) return;
    modbus::TBuferWrite w;
    w.Nomer_dev_WRITE = tag.ModBus_dev_Nomer;
    w.Type_REG_WRITE = tag.ModBus_REG_Type_0134;
    w.NOMER_REG_WRITE = tag.ModBus_Nomer_REG;
    w.nomer_Group_of_REG = tag.ModBus_Nomer_group_of_REG;
    w.Type_REG_4XXXX_WRITE = tag.ModBus_Type_Reg4XXXX;
    w.VALUE_TO_WRITE = number;
    w.Data_for_On_WRITE_buff = Bytes(tag.Data_for_On);
    w.Data_for_Off_WRITE_buff = Bytes(tag.Data_for_Off);
    std::lock_guard lock(mutex_);
    // Two-register values travel in the word order the tag reads them.
    if (auto it = wordOrder_.find(nomer); it != wordOrder_.end()) w.Rasp_Word_r = it->second;
    if (w.Type_REG_WRITE == modbus::kHoldingBits) {
        const std::int32_t n = tag.Nomer_bit_in_5xxx == 0 ? 1 : tag.Nomer_bit_in_5xxx;
        if (n < 1 || n > 16) return;  // no such bit: nothing is written
        TRegisterImage& image = images_[{tag.ModBus_dev_Nomer, tag.ModBus_Nomer_REG}];
        if (!image.known) {
            try {
                plat::LogToFileMs("Запись в тэг " + tag.perem.Get() + " Val=" + value +
                                      " не выполнена: регистр " + std::to_string(tag.ModBus_Nomer_REG) +
                                      " не прочитан, остальные биты неизвестны",
                                  "write_to_tags.txt");
            } catch (...) {
            }
            return;
        }
        const std::int32_t mask = 1 << (16 - n);
        const std::int32_t word = number != 0 ? (tag.Val_uint16 | mask) : (tag.Val_uint16 & ~mask & 0xFFFF);
        // Every bit tag of the register keeps the new image, so the next bit command builds on it.
        for (std::int32_t k : image.tags) store.Tags[k].Val_uint16 = word;
        tag.Val_uint16 = word;
        w.Type_REG_WRITE = modbus::kHoldingRegisters;
        w.Type_REG_4XXXX_WRITE = 0;
        if (!(tag.ModBus_Nomer_group_of_REG != 0 && !tag.Data_for_On.empty() && !tag.Data_for_Off.empty()))
            w.VALUE_TO_WRITE = word;
        std::uint64_t sequence = 0;
        if (!t_.Writes.Put(w, &sequence)) return;
        image.pendingMask |= mask;
        image.pendingBits = (image.pendingBits & ~mask) | (word & mask);
        image.pendingWrite = sequence;
        return;
    }
    t_.Writes.Put(w);
}

std::int32_t TModbusBinding::WriteImage(TRegisterImage& image, std::int32_t word, std::uint64_t writesDone) {
    // Writes leave the queue in order, so a read sent after the latest had left shows them all.
    if (image.pendingMask != 0 && image.pendingWrite <= writesDone) image.pendingMask = image.pendingBits = 0;
    return (word & ~image.pendingMask) | (image.pendingBits & image.pendingMask);
}

void TModbusBinding::TakeQueuedModbusWrite() { t_.Writes.MoveOldestToSlot(); }

}  // namespace tarvik::links
