// The frame of the diagnostic pages: the page head and footer, the frame lines that open a
// page's table section, the row classes, and the escaping of every text put into the markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/html_text.h"
#include "web/operators/tag_documents.h"  // TLines, JoinLines

namespace tarvik::web {

// Every text put into the markup goes through HtmlText.
using core::HtmlText;

// `<tr class="even" >` for an odd counter, `<tr class="odd" >` for an even one.
std::string RowOpen(std::int64_t counter);
// `<td>` + the cell's markup + `</td>`.
inline std::string Cell(const std::string& markup) {
    return "<td>" + markup + "</td>";
}

// The four lines that close the banner of the head and open the table section.
void FrameA(TLines& lines);
void FrameB(TLines& lines);

// The head of the page `document` (its title and the current item of the navigation).
void Web_page_head(std::string_view document, TLines& lines);
void Web_page_footer(TLines& lines);

// A raw query string as the pages use it whole: "%XX" decoded ("+" stays), then read as UTF-8
// or, when it is none, as the ANSI code page (forms of pages served in windows-1251).
std::string DecodeQuery(std::string_view raw);

// Head, body lines and footer, each line ended by CR LF.
std::string Web_diag_page(std::string_view document, const TLines& body);

}  // namespace tarvik::web
