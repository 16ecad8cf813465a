#include "iec/signals/categories.h"

namespace tarvik::iec {

TTagCategoryList::TTagCategoryList(std::int32_t variant) {
    using C = TagCategName;
    if (variant == 1) {
        List = {{C::tcn_TS, 1, "ТС"},
                {C::tcn_TIT, 4, "ТИТ"},
                {C::tcn_TII, 4, "ТИИ"},
                {C::tcn_TU, 1, "Телеуправление"}};
        return;
    }
    List = {
        {C::dcn_SingleTS1, 1, "ТС (1 бит)"},        {C::dcn_DoubleTS, 1, "ТС (2 бит)"},
        {C::dcn_TITnorm, 2, "ТИТ нормализованное"}, {C::dcn_TITscale1, 2, "ТИТ масштабированное"},
        {C::dcn_TITfloat, 4, "ТИТ с плав.точкой"},  {C::dcn_TII, 4, "ТИИ"},
        {C::dcn_Diskr7, 1, "Дискретная(-64..63)"},  {C::dcn_TS8a, 1, "8 ТС (байт)"},
        {C::dcn_TS32, 4, "32 ТС (4 байта)"},        {C::dcn_TS16IZM, 4, "16 ТС с изм.(4 байта)"},
    };
}

const TTagCategory* TTagCategoryList::GetPtc(TagCategName tcName) const {
    for (const TTagCategory& c : List)
        if (c.tcName == tcName) return &c;
    return nullptr;
}

const TTagCategoryList& IecTagClasses() {
    static const TTagCategoryList list(1);
    return list;
}

const TTagCategoryList& IecValueCategories() {
    static const TTagCategoryList list(2);
    return list;
}

}  // namespace tarvik::iec
