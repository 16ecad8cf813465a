// The mimic pages of the operators' web client and their documents: the page branch of the GET
// router (start page, scheme pages, user pages and the users' page refusals), the page built
// from a fixed head and the scheme's SVG, the scheme document "<n>.json" that the page fetches
// once a second, and "user_permission". Texts from the project and the tag store are encoded
// for the place they land in: HTML-escaped in markup, JSON inside the page's script with "<",
// ">" and "&" written as \u escapes, so no tag name or value can run as script or markup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "web/operators/static_files.h"
#include "web/operators/tag_documents.h"

namespace tarvik::core {
struct TList_schemes;
}

namespace tarvik::web {

// --- The scheme table, which only this unit of the web server reads. A scheme that the page
// builder has not finished yet carries only its name, caption, link and colour settings
// (is_prepare false, no SVG, no tag lists).
// A copy of scheme n (its SVG lines only when asked for), or nullptr for a number outside
// 1..count.
std::shared_ptr<const core::TList_schemes> Web_scheme(std::int32_t n, bool withSvg = false);

// --- Pages
// The page answer for user `user` (0 without users): "text/html", "no-cache"; an empty body
// means "not found".
TWebAnswer Web_page(std::string_view document, std::int32_t user);

// The scheme a page shows: 1 for "index.html", "/" and "\", the scheme of "<Name_sh>.html",
// the generated scheme of a group page; 0 for none or without schemes.
std::int32_t Web_find_scheme_number(std::string_view name);
// False for an unknown ".html" page and for a page the user's list refuses.
bool Web_page_allowed(std::string_view page, std::int32_t user);
// The caption of "/<Name_sh>.html": the scheme's comment, else its name; empty for none.
std::string Web_scheme_caption(std::string_view page);
// The three parts of a page; `a` is the number of the scheme document the page fetches.
void Web_scheme_page_head(std::string_view pagePath, std::int32_t user, TLines& lines, std::int32_t a);
void Web_scheme_page_body(std::string_view pagePath, TLines& lines);
void Web_scheme_page_close(TLines& lines);

// --- Documents
// "<n>.json" for the name "<n>": false, with nothing added, when the name is neither "0" nor
// a scheme number.
bool Web_scheme_values_json(std::string_view name, TLines& lines);
// "user_permission": the pages of the web client and whether the user may open each.
void Web_user_permission_json(std::int32_t user, TLines& lines);

}  // namespace tarvik::web
