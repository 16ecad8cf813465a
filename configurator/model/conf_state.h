// What the configurator's windows share for a whole program run: the home folder and its marker
// files, the project saved mark, the data-source list with the plug-in slots, and the outcome of
// reading the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/project/project_file.h"

namespace tarvik::conf {

// The data-source texts of the first five kinds: "OPC", "Константа", "ModBus", "OPC UA", "mqtt".
extern const char* const kBaseSources[5];

// The OPC UA server port of the project before a project file is read.
constexpr std::int32_t kDefaultOpcUaPort = 16660;

struct TConfState {
    std::filesystem::path home;           // the home folder (the program's folder of the original)
    bool Linux_target = false;            // forlinux.txt: UTF-8 project file, no restart question
    bool Show_ps_ro = false;              // ro.txt: the PascalScript RO page is shown
    std::filesystem::path Page_folder;    // home + "html"
    std::filesystem::path Scheme_folder;  // home + "SVG"
    // The screen's size in pixels at start: the default size of a new mimic.
    int Screen_width = 0;
    int Screen_height = 0;
    // The port of the mimic editor's HTTP server on 127.0.0.1 (tarvikconf --editor-port).
    int Editor_port = 15500;
    // The data-source list: kBaseSources, then per plug-in slot 1..5 its key or "error".
    std::vector<std::string> Sources;
    core::TProjectReadResult Read_result;
    // A damaged project was opened: the first save asks before it replaces the file.
    bool Ask_before_replace = false;

    // The project saved mark: set at start and by every completed save, cleared by any change
    // of the project in any window. Observers hear every change of it (the window caption).
    bool Saved() const { return saved_; }
    void MarkSaved() { Set(true); }
    void MarkChanged() { Set(false); }
    std::function<void(bool)> On_saved_changed;

  private:
    void Set(bool saved) {
        if (saved_ == saved) return;
        saved_ = saved;
        if (On_saved_changed) On_saved_changed(saved);
    }
    bool saved_ = true;
};

TConfState& ConfState();

// The start of the configurator on `home`: sets the home folder, reads the marker files, reads
// the project (main.gpr, or main.gprutf8 in UTF-8 on the Linux target) into the tag store, loads
// the five plug-in slots through the plug-in host and builds the data-source list. Returns the
// text to show when the project file was damaged ("" otherwise).
std::string StartConfigurator(const std::filesystem::path& home);

// Reads the project file again into the store (after a fetch from a server) and returns the
// text to show when it was damaged ("" otherwise), as at start; plug-ins are not reloaded.
std::string ReloadProject();
// Releases the plug-ins and empties the store and settings (end of the program, tests).
void StopConfigurator();

}  // namespace tarvik::conf
