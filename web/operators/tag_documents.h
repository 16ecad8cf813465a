// The JSON documents about tags and groups of the operators' web server. Each builder adds the
// document's lines, each ended by CR LF; texts from the store are JSON-escaped and no builder
// changes the store.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::web {

using TLines = std::vector<std::string>;

// The lines joined, each ended by CR LF.
std::string JoinLines(const TLines& lines);

// The names requested by a raw query string "val[]=A&val[]=B" (the brackets may be encoded):
// each item runs to the next marker, "&" inside it is dropped, and percent escapes are decoded
// ("+" stays, as tag names may hold it). Empty items are not taken; at most kMaxGetvalItems.
constexpr int kMaxGetvalItems = 101;
std::vector<std::string> ParseGetvalNames(std::string_view query);

void Web_perem_json(TLines& lines);
// Values of the requested tags: a value text that is a JSON number is written bare, any other
// as a JSON string.
void Web_getval_json(std::string_view query, TLines& lines);
void Web_all_json(TLines& lines);
// The same document as its answer text (the lines joined with CR LF), which the router sends: made
// from the lines of each tag kept since the last request (a tag's line is made again when the tag
// changed) and shared by the requests until something changes.
std::shared_ptr<const std::string> Web_all_json_kept();
std::string Web_all_json_text();
// Adds nothing and answers false when no group bears the display name after "group_".
bool Web_group_values_json(std::string_view name, TLines& lines);
void Web_namesgroupdb_json(std::string_view name, std::string_view query, TLines& lines);
void Web_namesgroup_json(std::string_view name, std::string_view query, TLines& lines);
void Web_grouplist_json(TLines& lines);
void Web_rus_names_json(TLines& lines);
// The same document as its answer text, kept like all.json's.
std::shared_ptr<const std::string> Web_rus_names_json_kept();
std::string Web_rus_names_json_text();

}  // namespace tarvik::web
