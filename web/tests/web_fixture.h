// Fixture of the web server tests: the core's test store, clock and events queue, with helpers
// to make tags, groups and users.
#pragma once

#include <nlohmann/json.hpp>

#include "core/consumers/tests/alarms_events_fixture.h"
#include "web/operators/web_login.h"

namespace tarvik::web::test {

class WebTest : public core::test::AlarmsEventsTest {
  protected:
    WebTest() { LoginThrottle().Clear(); }  // failed logins of earlier tests count for nothing
    core::Tx2& Tag(const std::string& name, const std::string& value, bool discrete = false,
                   const std::string& rus = "") {
        core::Tx2& t = AddTag(name, core::kSlotInternal);
        t.diskr_perem = discrete;
        t.Rus_name = rus;
        SetTagValue(t, value);
        return t;
    }
    static void Group(const std::string& en, const std::string& rus, std::vector<std::int32_t> tags) {
        auto& s = core::Store();
        if (s.Groups.size() < static_cast<std::size_t>(s.Group_count) + 2) s.Groups.resize(s.Group_count + 2);
        auto& g = s.Groups[++s.Group_count];
        g.Name_gr_En = en;
        g.Name_gr_RUS = rus;
        g.Kol_tags_in_group = static_cast<std::int32_t>(tags.size());
        g.Numbers_tags_in_group = {0};
        g.Numbers_tags_in_group.insert(g.Numbers_tags_in_group.end(), tags.begin(), tags.end());
    }
    // A user with the rights given as letters: c control, a acknowledge, s settings.
    static core::TUsers_prof UserWithRights(const std::string& name, const std::string& password,
                                            const std::string& comment, const std::string& rights) {
        const auto has = [&](char c) { return rights.find(c) != std::string::npos; };
        return {name, password, comment, {}, has('c'), has('a'), has('s'), rtl::Now(), false, false};
    }
    static bool IsJson(const std::string& text) { return nlohmann::json::accept(text); }
};

}  // namespace tarvik::web::test
