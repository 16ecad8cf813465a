// Fixture of the mimic page and alarm document tests: schemes, user pages and users in the store,
// and the comparison of a document with its golden file (TARVIK_UPDATE_GOLDEN=1 rewrites them).
#pragma once

#include "web/operators/tag_documents.h"
#include "web/tests/golden.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {

class SchemeDocumentsTest : public WebTest {
  protected:
    SchemeDocumentsTest() {
        // Room for the tests' records, so references to them stay valid while more are added.
        core::Store().Schemes.reserve(16);
        core::Store().User_schemes.reserve(16);
        core::Store().Users.reserve(16);
        for (int c = 1; c <= 6; ++c) core::ProjectSettings().History_alarm_classes[c] = {c * 1000, true};
    }

    // Scheme number Scheme_count+1; prepared when `svg` is given.
    static core::TList_schemes& Scheme(const std::string& name, const std::string& comment = "",
                                       std::vector<std::string> svg = {}) {
        auto& s = core::Store();
        s.Schemes.resize(s.Scheme_count + 2);
        auto& sh = s.Schemes[++s.Scheme_count];
        sh.Name_sh = name;
        sh.comment = comment;
        sh.SVG = std::move(svg);
        sh.is_prepare = !sh.SVG.empty();
        return sh;
    }
    static void Tags(std::vector<std::int32_t>& from1, std::int32_t& count, std::vector<std::int32_t> tags) {
        from1 = {0};
        from1.insert(from1.end(), tags.begin(), tags.end());
        count = static_cast<std::int32_t>(tags.size());
    }
    static core::TList_users_schemes& UserPage(const std::string& name, const std::string& comment = "") {
        auto& s = core::Store();
        s.User_schemes.resize(s.User_scheme_count + 2);
        auto& p = s.User_schemes[++s.User_scheme_count];
        p.Name_sh = name;
        p.comment = comment;
        return p;
    }
    // User number User_count+1.
    static std::int32_t User(const std::string& name, const std::string& comment, bool control,
                             std::vector<std::string> refused = {}) {
        auto& s = core::Store();
        s.Users.resize(s.User_count + 2);
        s.Users[++s.User_count] = {name,       "pw",  comment, std::move(refused), control, true, false,
                                   rtl::Now(), false, false};
        return s.User_count;
    }

    // An analogue tag with limits 0 and 4/6 and an alarm slot of its own.
    core::Tx2& LimitTag(const std::string& name, const std::string& rusName) {
        core::Tx2& t = Tag(name, "0", false, rusName);
        auto& s = core::Store();
        t.Nomer_Alarm = ++s.Current_alarm_count;
        s.Current_alarms.resize(s.Current_alarm_count + 2);  // two entries more than the count
        s.Current_alarms[t.Nomer_Alarm].nomer_tx = s.Total;
        t.analog_perem = true;
        t.Is_control_Diapazon = true;
        t.HiHiLevel = 6, t.HiLevel = 4, t.LoLevel = 0, t.LoLoLevel = 0;
        return t;
    }

    static std::string Text(const TLines& lines) {
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }
    // The lines of a text without their CR LF ends; a last line without an end is kept.
    static TLines CrLfLines(const std::string& text) {
        TLines lines;
        std::size_t start = 0;
        for (std::size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
            lines.push_back(text.substr(start, p - start));
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }
    // The lines equal the golden file `name` (lines ended by LF).
    static void ExpectGolden(const std::string& name, const TLines& lines) {
        test::ExpectGolden(TARVIK_WEB_DOCUMENTS_GOLDEN, name, Text(lines));
    }
};

}  // namespace tarvik::web::test
