// The mimic editor's pages and files: the scheme the editor works on, the GET answers of the
// editor server (the entry page generated from the page folder's index.html, the page's files
// and the scheme's drawing), and the files of the main window's preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/model/mimic_records.h"

namespace tarvik::conf {

class TConfDialogs;

// The editor scheme (number and name) and the group member list of group templates: set on the
// window thread, read by the editor server's workers.
class TEditorScheme {
  public:
    void Set(std::int32_t index, std::string name);
    std::int32_t Index() const;
    std::string Name() const;
    void SetMembers(std::vector<TNames_in_group_arr> members);
    std::vector<TNames_in_group_arr> Members() const;

  private:
    mutable std::mutex mutex_;
    std::int32_t index_ = 0;
    std::string name_;
    std::vector<TNames_in_group_arr> members_;
};

// A GET answer: a text, or the path of the file whose bytes are sent (file); no body: 404.
struct TEditorAnswer {
    std::string body;
    std::string content_type;
    std::string cache;
    bool file = false;
};

// Make_Editor_Index_Page for a decoded request path: "/" and "/index.html" the entry page; a path
// with "<scheme>.svg" the scheme's file in the scheme folder; the page folder's ".css", ".html",
// ".js" texts and ".jpg", ".gif", ".png", ".svg" files. Paths that leave their folder (also
// through a link) or hold "\" get no answer.
TEditorAnswer Make_Editor_Index_Page(TEditorScheme& editor, std::string_view document);

// The entry page for the editor scheme from the page folder's index.html, its markers replaced
// by the scheme's canvas, name and colour, the element id lists and the symbol palette; every
// project text escaped for where it lands. "" when index.html cannot be read.
std::string Editor_entry_page(TEditorScheme& editor);

// list_Box_click's files: for a scheme position, SVG/<name>.svg from its text and
// SVG/<name>_view.svg with the background rectangle as seventh line (texts of more than five
// lines); the view file's path. Empty for a position that names no scheme (the preview then
// shows "about:blank").
std::filesystem::path Write_preview_files(int position);

// Save_scheme_to_SVG_file: the scheme's text into a chosen file (UTF-8; "pic" proposed, ".svg"
// added to a name without it); once a file is chosen the scheme is the editor scheme. True when
// written.
bool Save_scheme_to_SVG_file(int position, TEditorScheme& editor, TConfDialogs& dialogs);

// The scheme folder's file of scheme `name`, empty when the name leaves the folder.
std::filesystem::path Scheme_file(const std::string& name, std::string_view suffix = ".svg");

}  // namespace tarvik::conf
