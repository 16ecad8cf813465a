/*
 * Builds the JSON lines for tag settings, the network address and the archive list. Tag settings
 * and archives come from the shared store. Both address documents read a settings file into lines,
 * pick values out by keyword and add one object through the same helper, differing only in file
 * syntax. The address documents append to the caller's list, while the archive list and the
 * refusal of tag settings replace its contents.
 */
#include "web/operators/settings_documents.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/store/store.h"
#include "platform/platform_ini.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {
namespace {

// The shortest general decimal form with "."; null where JSON has no number.
std::string JsonNumber(double value) {
    return std::isfinite(value) ? rtl::FloatToStr(value) : std::string("null");
}

const char* YesNo(bool value) {
    return value ? "Да" : "Нет";
}

// The settings of one tag, copied under its value mutex, which the settings requests write under.
std::string ConfigLine(std::int32_t i, const core::Tx2& tag) {
    return tag.ReadValue([i](const core::Tx2& t) {
        std::string line = "{\"id\":" + rtl::IntToStr(i);
        line += ", \"name\":" + JsonText(t.perem.str());
        line += ", \"name_rus\":" + JsonText(t.Rus_name);
        line += std::string(", \"type\":\"") + (t.diskr_perem ? "Дискретная" : "Аналоговая") + "\"";
        line += ", \"formula\":" + JsonText(t.Formula);
        line += ", \"LoLoLevel\":" + JsonNumber(t.LoLoLevel);
        line += ", \"LoLevel\":" + JsonNumber(t.LoLevel);
        line += ", \"HiLevel\":" + JsonNumber(t.HiLevel);
        line += ", \"HiHiLevel\":" + JsonNumber(t.HiHiLevel);
        line += ", \"importance\":" + rtl::IntToStr(t.importance);
        line += ", \"group_p\":" + JsonText(t.Obj_Rus_Name);
        line += ", \"unit_of_measure\":" + JsonText(t.unit_of_measure);
        line += ", \"Aperture\":" + JsonNumber(t.Apertura);
        line += std::string(", \"archiv_to_bd\":\"") + YesNo(t.archiv_to_bd) + "\"";
        line += std::string(", \"archiv_to_bd_on_changing\":\"") + YesNo(t.archiv_to_bd_on_changing) + "\"";
        line += ", \"format\":" + JsonText(t.format_v);
        line += ", \"Drebezg_sec\":" + rtl::IntToStr(t.drebezg.Second);
        line += ", \"Drebezg_count\":" + rtl::IntToStr(t.drebezg.permiss_Count_of_operation) + " }";
        return line;
    });
}

// The lines of a network settings file; a file that cannot be read ends the request.
TLines NetworkFileLines(const std::filesystem::path& path) {
    TLines lines;
    // Both callers read the file before adding anything, so this exception leaves their output
    // list as it was.
    if (!rtl::ReadTextLines(path, lines)) throw std::runtime_error("Файл сетевых настроек не прочитан: " + path.string());
    return lines;
}

// Removes a single space at most: a value ending in two spaces keeps one, and tabs stay.
std::string RemoveOneTrailingBlank(std::string text) {
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void AddAddressLine(TLines& lines, const std::string& address, const std::string& mask, const std::string& gateway) {
    lines.push_back("{\"ip_addr\":" + JsonText(address) + ", \"ip_mask\":" + JsonText(mask) +
                    ", \"d_gateway\":" + JsonText(gateway) + "}");
}

}  // namespace

void Web_config_main_json(TLines& lines, bool settingsRight) {
    if (!settingsRight) {
        // The refusal keeps the array shape with one row, but that row has only id, name and
        // name_rus.
        lines = {"[", "{\"id\":1, \"name\":\"Нет прав\", \"name_rus\":\"Нет прав\"} ", "]"};
        return;
    }
    const core::TStore& store = core::Store();
    // Tags are numbered from 1, and the cap keeps the index within kMaxTags. A total of 0 yields
    // just the two brackets.
    const std::int32_t total = std::min<std::int32_t>(store.Total, core::kMaxTags);
    lines.push_back("[");
    for (std::int32_t i = 1; i <= total; ++i) lines.push_back(ConfigLine(i, store.Tags[i]) + (i < total ? "," : ""));
    lines.push_back("]");
}

std::string Web_conf_word_value(std::string_view key, const TLines& fileLines) {
    for (const std::string& line : fileLines) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + key.size());
        std::size_t blanks = 0;
        while (blanks < rest.size() && blanks < 10 && rest[blanks] == ' ') ++blanks;
        return RemoveOneTrailingBlank(rest.substr(blanks));
    }
    return {};
}

// Here the value starts right after the line's first "=", and spaces following that sign are kept.
// A line that has the key but no "=" ends the search with an empty result.
std::string Web_conf_equals_value(std::string_view key, const TLines& fileLines) {
    for (const std::string& line : fileLines) {
        if (line.find(key) == std::string::npos) continue;
        const auto eq = line.find('=');
        return eq == std::string::npos ? std::string() : RemoveOneTrailingBlank(line.substr(eq + 1));
    }
    return {};
}

// Both outputs are cleared first, so text without a slash leaves them empty.
void Web_split_cidr(std::string_view text, std::string& address, std::string& mask) {
    address.clear();
    mask.clear();
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return;
    address = std::string(text.substr(0, slash));
    const std::int64_t prefix = rtl::StrToIntDef(std::string(text.substr(slash + 1)), 24);
    // The range keeps the shift below within 0..31; a prefix of 0 would shift a 32-bit value by
    // 32, which is undefined. Outside the range the address stays filled and the mask empty.
    if (prefix < 1 || prefix > 32) return;
    // For prefix 20 the shift is 12, giving 0xFFFFF000, which the loop writes from the top byte
    // down as 255.255.240.0.
    const std::uint32_t bits = 0xFFFFFFFFu << (32 - prefix);
    for (int shift = 24; shift >= 0; shift -= 8) {
        mask += rtl::IntToStr((bits >> shift) & 0xFF);
        if (shift) mask += '.';
    }
}

void Web_ip_config_json(TLines& lines) {
    const TLines file = NetworkFileLines(plat::NetworkInterfacesFile());
    AddAddressLine(lines, Web_conf_word_value("address", file), Web_conf_word_value("netmask", file),
                   Web_conf_word_value("gateway", file));
}

void Web_ip_config_r_json(TLines& lines) {
    const TLines file = NetworkFileLines(plat::NetworkDhcpcdFile());
    std::string address, mask;
    Web_split_cidr(Web_conf_equals_value("static ip_address", file), address, mask);
    AddAddressLine(lines, address, mask, Web_conf_equals_value("static routers", file));
}

void Web_retro_list_json(TLines& lines) {
    const core::TStore& store = core::Store();
    // The word is declared outside the loop so that it carries over between archives; it is empty
    // if the first one has another type.
    std::string all, word;
    // Entries start at index 1, so the last usable index is size minus one. An empty container
    // gives -1 and the loop does not run.
    const std::int32_t count = std::min<std::int32_t>(store.Retro_count, static_cast<std::int32_t>(store.Retro.size()) - 1);
    for (std::int32_t i = 1; i <= count; ++i) {
        const core::Tretrospektiva& r = store.Retro[i];
        switch (r.type_arch) {
            case 0: word = "час"; break;
            case 1: word = "минут"; break;
            case 2: word = "секунд"; break;
            default: break;  // the previous archive's word
        }
        if (i > 1) all += ",";
        const std::string interval = rtl::IntToStr(r.Interval_arch);
        // Interval 5 with type 1 gives the name "5_1" and the rusname "5 минут".
        all += "{\"name\": \"" + interval + "_" + rtl::IntToStr(r.type_arch) + "\",\"rusname\": \"" + interval + " " +
               word + "\"}";
    }
    // All entries share the one middle line, which is empty when there are no archives.
    lines = {"[", all, "]"};
}

}  // namespace tarvik::web
