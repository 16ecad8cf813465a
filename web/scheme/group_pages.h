// Group pages: a scheme drawn as a template ("{{gr.<name>}}", id="gr.<name>...") expanded for the
// tags of one sub-group, one generated scheme per user page that asks for it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/store/records.h"

namespace tarvik::web {

struct TGroupPage {
    core::TList_schemes scheme;  // the generated scheme, not yet prepared
    std::int32_t userPage = 0;   // the user page (1..count) whose Link_to_sheme_svg names it
};

// The generated schemes, in the order the user pages (1..pageCount) and the template schemes
// (1..schemeCount) give them. Reads the tag groups and tags of the store; changes nothing.
std::vector<TGroupPage> Svg_group_templates(const std::vector<core::TList_schemes>& schemes,
                                            std::int32_t schemeCount,
                                            const std::vector<core::TList_users_schemes>& pages,
                                            std::int32_t pageCount);

}  // namespace tarvik::web
