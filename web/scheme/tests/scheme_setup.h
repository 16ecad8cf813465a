// Records of the page builder's tests and fuzzer, added to core::Store(): tags, schemes, user
// pages, and the members and pages of a tag group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tarvik::web::test {

inline core::Tx2& Tag(const std::string& name) {
    core::TStore& s = core::Store();
    core::Tx2& t = s.Tags[++s.Total];
    t.perem = name;
    return t;
}

// A scheme of the project file, after schemes 1..Scheme_count (generated ones are dropped).
inline core::TList_schemes& Scheme(const std::string& name, std::vector<std::string> svg) {
    core::TStore& s = core::Store();
    s.Schemes.resize(static_cast<std::size_t>(s.Scheme_count) + 1);
    core::TList_schemes& sh = s.Schemes.emplace_back();
    sh.Name_sh = name;
    sh.SVG = std::move(svg);
    s.Scheme_count = s.Scheme_file_count = static_cast<std::int32_t>(s.Schemes.size()) - 1;
    return sh;
}

inline core::TList_users_schemes& Page(const std::string& name) {
    core::TStore& s = core::Store();
    core::TList_users_schemes& p = s.User_schemes.emplace_back();
    p.Name_sh = name;
    s.User_scheme_count = static_cast<std::int32_t>(s.User_schemes.size()) - 1;
    return p;
}

// A tag of sub-group `subGroup` of group `group`, called `nameInGroup` in the group's templates.
inline core::Tx2& Member(const std::string& name, const std::string& group, const std::string& subGroup,
                         const std::string& nameInGroup) {
    core::Tx2& t = Tag(name);
    t.Obj_Rus_Name = group;
    t.Pod_Group = subGroup;
    t.name_in_group = nameInGroup;
    return t;
}

// A user page that shows template scheme `templ` for sub-group `subGroup` of group `group`.
inline core::TList_users_schemes& GroupPage(const std::string& name, const std::string& templ,
                                            const std::string& group, const std::string& subGroup) {
    core::TList_users_schemes& p = Page(name);
    p.common_sheme = true;
    p.name_common_sheme = templ;
    p.Name_group = group;
    p.Name_podgroup = subGroup;
    return p;
}

}  // namespace tarvik::web::test
