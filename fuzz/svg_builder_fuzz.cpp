// The mimic page builder on arbitrary SVG lines: one scheme, which is also the template of a group
// page, bound to a few tags (a controllable discrete tag with acknowledgement, an analogue tag with
// a format, a tag in a group) and linked to a second scheme. Every pass runs: group expansion,
// value templates, state and direct rules, links, pop-ups, the alarm block and range colours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "fuzz/fuzz_file.h"
#include "platform/home.h"
#include "web/scheme/scheme_builder.h"
#include "web/scheme/tests/scheme_setup.h"

namespace {

namespace core = tarvik::core;
using namespace tarvik::web::test;

bool Setup() {
    tarvik::plat::SetHomeDir(tarvik::fuzz::FuzzFolder());
    core::Store().Reset();
    core::Tx2& pump = Member("Pump1", "Объект", "Узел", "pump");
    pump.diskr_perem = true;
    pump.Upravlenie = 1;
    pump.Kvitir1 = true;
    pump.Rus_name = "Насос 'A' \\ \"1\"";
    core::Tx2& p = Member("P.1", "Объект", "Узел", "p");
    p.format_v = "0.00 N";
    p.unit_of_measure = "кПа";
    p.Upravlenie = 2;
    Member("T1", "Объект", "Узел", "t");
    core::Build_tag_groups();
    GroupPage("group.html", "s1", "Объект", "Узел").text_of_group = "<Текст & группы>";
    return true;
}

// Scheme s1 of these lines, the template of the group page, and s2 that elements may link to.
void SetSchemes(std::vector<std::string> lines) {
    core::Store().Scheme_count = 0;  // drops the schemes of the last input, generated ones too
    Scheme("s1", std::move(lines)).Show_by_group = true;
    Scheme("s2", {}).comment = "Вторая \"схема\"";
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
