// The rules of the configurator's settings dialogs that hold no widget: the ranges of their
// number fields, the values replaced when a dialog opens, the fall-backs of number texts, the
// DCOM capability switches, the allowed address list, the periodic archive list and the start
// page list of the web client.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/project/project_settings.h"
#include "core/store/store.h"

namespace tarvik::conf {

// Number fields of the slave dialogs reach this; ports stop at the last port a listener takes.
constexpr int kSettingsSpinMax = 66000;
constexpr int kPortMax = 65535;

// Before the slave protocol dialog is filled, in the project itself: t0..t3 of 1 or less become
// 30, 15, 10 and 20.
void Prepare_IEC104_timeouts(core::TProjectSettings& ps);
// What the slave protocol dialog shows: a port below 500 as 2404, k below 2 as 12, w below 2 as 8.
std::int32_t Shown_IEC104_port(std::int32_t port);
std::int32_t Shown_IEC104_k(std::int32_t k);
std::int32_t Shown_IEC104_w(std::int32_t w);

// The number of a text, `fallback` when the text is no integer.
std::int32_t Int_or(const std::string& text, std::int32_t fallback);

// A dotted IPv4 address of four numbers 0..255.
bool Is_IPv4(const std::string& text);

// One row of the allowed address grid.
struct TIpRow {
    std::string address;
    std::string comment;
};
// Why the rows cannot become the allowed address list, "" when they can: more filled rows than
// the list holds, or an address that is no IPv4 address (named).
std::string Check_allowed_ips(const std::vector<TIpRow>& rows);
// The filled rows (address not empty), in order, become the list from index 1.
void Store_allowed_ips(const std::vector<TIpRow>& rows, core::TStore& st);

// The DCOM authentication capability switches after "NONE": caption and bit.
struct TCapabilitySwitch {
    const char* caption;
    std::int32_t bit;
};
extern const std::array<TCapabilitySwitch, 14> kCapabilitySwitches;

// The periodic archive list: "архив <interval> час|минут|секунд" for archives 1..count.
std::vector<std::string> Retro_list_lines(const core::TStore& st);
// Appends an archive (the list keeps count + 3 entries, index 0 unused).
void Add_retro(core::TStore& st, const core::Tretrospektiva& r);
// Removes archive `index` (1..count): the later ones move one place down.
void Delete_retro(core::TStore& st, std::int32_t index);

// The project's archive database entry, made (host "127.0.0.1", port 0, count 1) when missing.
core::Tdatabase_connection_zeos& Archive_db_entry(core::TStore& st);

// The start page list: "<scheme>.html" of every scheme not shown by group, then every user page.
std::vector<std::string> Start_page_items(const core::TStore& st);

// Pop-up message rows 1..6 of the general settings.
extern const std::array<const char*, 6> kPopupRowTitles;

}  // namespace tarvik::conf
