// The mimic page builder on arbitrary SVG lines: one scheme, which is also the template of a group
// page, bound to a few tags (a controllable discrete tag with acknowledgement, an analogue tag with
// a format, a tag in a group) and linked to a second scheme. Every pass runs: group expansion,
// value templates, state and direct rules, links, pop-ups, the alarm block and range colours.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store.h"
#include "core/tag_groups.h"
#include "platform/home.h"
#include "web/scheme/scheme_builder.h"

namespace {

namespace core = tarvik::core;

core::Tx2& AddTag(const char* name) {
    core::TStore& store = core::Store();
    core::Tx2& tag = store.Tags[++store.Total];
    tag.perem = name;
    tag.Obj_Rus_Name = "Объект";
    tag.Pod_Group = "Узел";
    return tag;
}

bool Setup() {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_fuzz_svg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    tarvik::plat::SetHomeDir(home);
    core::Store().Reset();
    core::Tx2& pump = AddTag("Pump1");
    pump.diskr_perem = true;
    pump.Upravlenie = 1;
    pump.Kvitir1 = true;
    pump.Rus_name = "Насос 'A' \\ \"1\"";
    pump.name_in_group = "pump";
    core::Tx2& p = AddTag("P.1");
    p.format_v = "0.00 N";
    p.unit_of_measure = "кПа";
    p.Upravlenie = 2;
    p.name_in_group = "p";
    AddTag("T1").name_in_group = "t";
    core::Build_tag_groups();
    core::TList_users_schemes& page = core::Store().User_schemes.emplace_back();
    page.Name_sh = "group.html";
    page.common_sheme = true;
    page.name_common_sheme = "s1";
    page.Name_group = "Объект";
    page.Name_podgroup = "Узел";
    page.text_of_group = "<Текст & группы>";
    core::Store().User_scheme_count = static_cast<std::int32_t>(core::Store().User_schemes.size()) - 1;
    return true;
}

void SetSchemes(std::vector<std::string> lines) {
    core::TStore& store = core::Store();
    store.Schemes.resize(1);
    core::TList_schemes& s1 = store.Schemes.emplace_back();
    s1.Name_sh = "s1";
    s1.Show_by_group = true;
    s1.SVG = std::move(lines);
    core::TList_schemes& s2 = store.Schemes.emplace_back();
    s2.Name_sh = "s2";
    s2.comment = "Вторая \"схема\"";
    store.Scheme_count = store.Scheme_file_count = 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = Setup();
    (void)ready;
    std::vector<std::string> lines;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        lines.emplace_back(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    }
    SetSchemes(std::move(lines));
    tarvik::web::Build_scheme_pages();
    return 0;
}
