// The mimic page builder: once per service start it turns every scheme's SVG text into the form
// the web client shows (value templates, blink animations, range colours, click handlers, links,
// pop-ups, the alarm block), expands the group pages, fills each scheme's tag lists and script
// lines, and writes each result to svg_tmp/<Name_sh>.svg2 in the home folder.
//
// Publication: each scheme is built on a copy, its svg_tmp file written, and the copy moved into
// Store().Schemes whole, with is_prepare set, under core::Schemes_lock() held exclusively; the
// generated group pages are appended (and Link_to_sheme_svg of their user pages set) the same
// way. A reader that holds core::Schemes_lock() shared therefore sees every scheme either as the
// project file gave it (is_prepare false: serve svg_tmp/<Name_sh>.svg2, of an earlier run or
// already this one's) or finished (is_prepare true: SVG, tx_a, tx_range_out, jquery_set_attrs and
// the flags belong together).
#pragma once

#include <cstdint>

#include "core/store/records.h"

namespace tarvik::web {

// Runs every pass over every scheme; failures are logged to log_service.txt and the other schemes
// are still prepared. Run by the page builder thread (core::Start_scheme_thread).
void Build_scheme_pages();

}  // namespace tarvik::web
