/*
 * Lets scripts read and write tags by number, through one object per tag kept in the tag's record.
 * A read parses the tag's text; a write becomes text and goes down the source path, so it reaches
 * the change handler like any reported value.
 */
#include "core/store/subj_tx.h"

#include <memory>

#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {

namespace {

bool IsTagNumber(std::int32_t n) { return n >= 1 && n <= Store().Total && n <= kMaxTags; }

// The script value as the tag's value text; "??" when it is not a number.
std::string ScriptValueToText(const TScriptValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return rtl::FloatToStr(*d);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return rtl::IntToStr(*i);
  if (const auto* s = std::get_if<std::string>(&value)) {
    double number = 0;
    if (rtl::TryStrToFloat(*s, number)) return rtl::FloatToStr(number);
  }
  // This is no number, so the source path stores it with bad quality and keeps the last good
  // value, unless the tag is blocked.
  return "??";
}

}  // namespace

TSubjTX::~TSubjTX() = default;

void TSubjTX::DoReadVar(void* /*info*/, TScriptValue& value) {
  try {
    if (IsTagNumber(F_id)) {
      value = rtl::StrToFloatDef(Store().Tags[F_id].GetText(), 0);
    } else {
      // A number outside the table reads as the integer -1, whereas an unparsable text reads as 0.
      value = std::int64_t{-1};
    }
  } catch (...) {
  }
}

void TSubjTX::DoWriteVar(void* /*info*/, const TScriptValue& value) {
  try {
    if (!IsTagNumber(F_id)) return;
    Tx2& tag = Store().Tags[F_id];
    if (tag.slot != kSlotInternal) return;
    const std::string text = ScriptValueToText(value);
    const rtl::TDateTime now = rtl::Now();
    SetNewValueToPeremNomer(tag.perem.Get(), F_id, text, rtl::StrToFloatDef(text, 0), 0,
                            kQualityGood, now, now);
  } catch (...) {
  }
}

void CreateSubjTXForAllPerems() {
  TStore& store = Store();
  for (std::int32_t n = 1; n <= store.Total && n <= kMaxTags; ++n) {
    auto subj = std::make_unique<TSubjTX>();
    subj->F_id = n;
    store.Tags[n].Subj_tx = std::move(subj);
  }
}

void FreeSubjTXForAllPerems() {
  TStore& store = Store();
  // Covers the whole table, slot 0 and those above Total included, so nothing depends on the
  // current Total.
  for (std::int32_t n = 0; n < kTagTableSize; ++n) store.Tags[n].Subj_tx.reset();
}

}  // namespace tarvik::core
