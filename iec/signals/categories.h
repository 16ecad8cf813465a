// Categories of signals and values: the four signal classes and the ten kinds of raw value, each
// with its length in octets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::iec {

enum class TagCategName : std::uint8_t {
    tcn_TS,  // signal classes 0..3
    tcn_TIT,
    tcn_TII,
    tcn_TU,
    dcn_SingleTS1,  // value categories 4..13
    dcn_DoubleTS,
    dcn_TITnorm,
    dcn_TITscale1,
    dcn_TITfloat,
    dcn_TII,
    dcn_Diskr7,
    dcn_TS8a,
    dcn_TS32,
    dcn_TS16IZM,
};

struct TTagCategory {
    TagCategName tcName;
    std::int32_t valuelen;  // octets of the raw value
    std::string FDescr;
};

class TTagCategoryList {
  public:
    // Variant 1: the four signal classes; any other variant: the ten value categories.
    explicit TTagCategoryList(std::int32_t variant);
    TTagCategoryList(const TTagCategoryList&) = delete;
    TTagCategoryList& operator=(const TTagCategoryList&) = delete;

    const TTagCategory* GetPtc(TagCategName tcName) const;  // nullptr: none
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }

  private:
    std::vector<TTagCategory> List;
};

// The process-wide lists (built once, never changed, so categories can be held by pointer).
const TTagCategoryList& IecTagClasses();
const TTagCategoryList& IecValueCategories();

}  // namespace tarvik::iec
