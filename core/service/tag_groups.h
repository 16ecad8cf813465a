// Tag groups: the tags grouped by object name and, within an object, by sub-group name. Built
// once at service start, before the mimic page builder runs; read without a lock afterwards
// (OPC UA server start, page builder, scripts, web server), as nothing changes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

struct Tx2;
struct TTx_groups;
struct TTx_pod_groups;

// Fills Obj_Eng_Name and Pod_Group_Eng of every tag, rebuilds Store().Groups (from 1,
// Group_count) and prepares the debounce and averaging state of every tag.
void Build_tag_groups();

// The debounce and averaging state of a tag from its debounce settings, as at service start:
// debounce on for a discrete tag with both settings above 0; for an analogue tag with a window,
// a moving average of one point per 10 s (the window raised to 10 s at least). The caller
// excludes the alarm update and the source path.
void PrepareDebounceAndAverage(Tx2& tag, rtl::TDateTime now);

// Index (1..Group_count) of the first group with that Russian or English name; 0 when none.
std::int32_t FindGroupByRusName(std::string_view name);
std::int32_t FindGroupByEngName(std::string_view name);

// The first sub-group (1..Kol_Pod_group) of the group with that Russian name; nullptr when none.
const TTx_pod_groups* FindSubGroup(const TTx_groups& group, std::string_view name);
TTx_pod_groups* FindSubGroup(TTx_groups& group, std::string_view name);

// Joins the mimic page builder thread started by Start_scheme_thread, when one runs.
void Join_scheme_thread();

}  // namespace tarvik::core
