#include "configurator/model/settings_rules.h"

#include <algorithm>
#include <charconv>

namespace tarvik::conf {

void Prepare_IEC104_timeouts(core::TProjectSettings& ps) {
    if (ps.IEC104_t0 <= 1) ps.IEC104_t0 = 30;
    if (ps.IEC104_t1 <= 1) ps.IEC104_t1 = 15;
    if (ps.IEC104_t2 <= 1) ps.IEC104_t2 = 10;
    if (ps.IEC104_t3 <= 1) ps.IEC104_t3 = 20;
}

std::int32_t Shown_IEC104_port(std::int32_t port) { return port < 500 ? 2404 : port; }
std::int32_t Shown_IEC104_k(std::int32_t k) { return k < 2 ? 12 : k; }
std::int32_t Shown_IEC104_w(std::int32_t w) { return w < 2 ? 8 : w; }

std::int32_t Int_or(const std::string& text, std::int32_t fallback) {
    std::size_t b = text.find_first_not_of(' ');
    std::size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos) return fallback;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+') ++first;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last ? value : fallback;
}

bool Is_IPv4(const std::string& text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = text.find('.', pos);
        const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return false;
        if (std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

std::string Check_allowed_ips(const std::vector<TIpRow>& rows) {
    std::int32_t filled = 0;
    for (const TIpRow& row : rows) {
        if (row.address.empty()) continue;
        ++filled;
        if (!Is_IPv4(row.address)) return "Неверный IP-адрес: " + row.address;
    }
    if (filled > core::kMaxAllowedIps)
        return "Разрешённых IP-адресов больше " + std::to_string(core::kMaxAllowedIps) + ": удалите лишние";
    return {};
}

void Store_allowed_ips(const std::vector<TIpRow>& rows, core::TStore& st) {
    st.Allowed_IPs.assign(static_cast<std::size_t>(core::kMaxAllowedIps) + 1, core::TRazr_IP{});
    std::int32_t n = 0;
    for (const TIpRow& row : rows) {
        if (row.address.empty() || n >= core::kMaxAllowedIps) continue;
        ++n;
        st.Allowed_IPs[static_cast<std::size_t>(n)] = core::TRazr_IP{row.address, row.comment};
    }
    st.Allowed_IP_count = n;
}

const std::array<TCapabilitySwitch, 14> kCapabilitySwitches = {{
    {"MUTUAL_AUTH", 0x1},
    {"SECURE_REFS", 0x2},
    {"ACCESS_CONTROL", 0x4},
    {"APPID", 0x8},
    {"DYNAMIC", 0x10},
    {"STATIC_CLOAKING", 0x20},
    {"DYNAMIC_CLOAKING", 0x40},
    {"ANY_AUTHORITY", 0x80},
    {"MAKE_FULLSIC", 0x100},
    {"REQUIRE_FULLSIC", 0x200},
    {"AUTO_IMPERSONATE ", 0x400},
    {"DEFAULT", 0x800},
    {"DISABLE_AAA", 0x1000},
    {"NO_CUSTOM_MARSHAL", 0x2000},
}};

namespace {

std::int32_t Retro_count(const core::TStore& st) {
    // An empty list has no archive whatever the count says.
    const auto last = std::max<std::int32_t>(static_cast<std::int32_t>(st.Retro.size()) - 1, 0);
    return std::clamp<std::int32_t>(st.Retro_count, 0, last);
}

}  // namespace

std::vector<std::string> Retro_list_lines(const core::TStore& st) {
    static const char* const kUnits[] = {" час", " минут", " секунд"};
    std::vector<std::string> lines;
    for (std::int32_t i = 1; i <= Retro_count(st); ++i) {
        const core::Tretrospektiva& r = st.Retro[static_cast<std::size_t>(i)];
        std::string line = "архив " + std::to_string(r.Interval_arch);
        if (r.type_arch >= 0 && r.type_arch <= 2) line += kUnits[r.type_arch];
        lines.push_back(std::move(line));
    }
    return lines;
}

void Add_retro(core::TStore& st, const core::Tretrospektiva& r) {
    const std::int32_t n = Retro_count(st) + 1;
    st.Retro.resize(static_cast<std::size_t>(n) + 3);
    st.Retro[static_cast<std::size_t>(n)] = r;
    st.Retro_count = n;
}

void Delete_retro(core::TStore& st, std::int32_t index) {
    const std::int32_t n = Retro_count(st);
    if (index < 1 || index > n) return;
    for (std::int32_t i = index; i < n; ++i)
        st.Retro[static_cast<std::size_t>(i)] = st.Retro[static_cast<std::size_t>(i) + 1];
    st.Retro_count = n - 1;
}

core::Tdatabase_connection_zeos& Archive_db_entry(core::TStore& st) {
    if (st.Archive_db_count < 1 || st.Archive_dbs.empty()) {
        st.Archive_dbs.assign(2, core::Tdatabase_connection_zeos{});
        st.Archive_dbs[0].HostName = "127.0.0.1";
        st.Archive_db_count = 1;
    }
    return st.Archive_dbs[0];
}

std::vector<std::string> Start_page_items(const core::TStore& st) {
    std::vector<std::string> items;
    const auto schemes = std::min<std::size_t>(static_cast<std::size_t>(std::max(st.Scheme_count, 0)) + 1,
                                               st.Schemes.size());
    for (std::size_t i = 1; i < schemes; ++i)
        if (!st.Schemes[i].Show_by_group) items.push_back(st.Schemes[i].Name_sh + ".html");
    const auto pages = std::min<std::size_t>(static_cast<std::size_t>(std::max(st.User_scheme_count, 0)) + 1,
                                             st.User_schemes.size());
    for (std::size_t i = 1; i < pages; ++i) items.push_back(st.User_schemes[i].Name_sh);
    return items;
}

const std::array<const char*, 6> kPopupRowTitles = {
    "Возврат в норму", "Событие", "Предупреждение", "Авария", "Выход за предупредительный диапазон",
    "Выход за аварийный диапазон"};

}  // namespace tarvik::conf
