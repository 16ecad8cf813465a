// The day-file documents and the archive statements on arbitrary input: the first line is the
// query ("p_year=2024&p_mounth=3&p_day=1&rh[]=T1&group=G"), the rest the day's archiv.csv,
// placed in the folder of the day the query names. analog and chart must be JSON whatever the
// file holds; the statements of every database are built from the same query keys.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/consumers/history_files.h"
#include "core/store/store.h"
#include "fuzz/fuzz_file.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "web/operators/alarm_documents.h"
#include "web/operators/archive_queries.h"
#include "web/operators/day_archive.h"

namespace {

using namespace tarvik;

void Prepare() {
    plat::SetHomeDir(fuzz::FuzzFolder());
    core::TStore& s = core::Store();
    for (const char* name : {"T1", "T2"}) {
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.Rus_name = std::string("Тег \"") + name + "\";";
        t.unit_of_measure = "м/с";
        t.nomer_table_zeos = 1;
        t.id_p = s.Total;
    }
    s.Retro.resize(2);
    s.Retro[1].Interval_arch = 1;
    s.Retro[1].type_arch = 2;
    s.Retro_count = 1;
}

void MustBeJson(const web::TLines& lines) {
    if (!lines.empty() && !nlohmann::json::accept(web::JoinLines(lines))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (Prepare(), true);
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view query = input.substr(0, eol);
    const std::string_view file = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    const rtl::TDateTime now = rtl::EncodeDateTime(2024, 3, 10, 12, 0, 0, 0);
    for (const char* protocol : {"sqlite-3", "mysql", "postgresql"}) {
        const core::TArchiveSqlForm form = core::ArchiveSqlFormOf(protocol);
        try {
            (void)web::Web_sql_ar("arch_z", query, form, now);
            (void)web::Web_sql_ar("chart_z", query, form, now);
            (void)web::Web_sql_events(query, form, now);
            (void)web::Web_sql_chg("arch_chg_z", query, -1, form, now);
            (void)web::Web_sql_chg("chart_chg_all", query, 1, form, now);
        } catch (const std::invalid_argument&) {  // a range that forms no date or time
        }
    }
    try {
        const auto folder = core::History_day_folder(web::Web_day_from_query(query));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "archiv.csv", std::ios::binary | std::ios::trunc)
            .write(file.data(), static_cast<std::streamsize>(file.size()));
        web::TLines analog, chart;
        web::Web_analog_json(query, analog);
        MustBeJson(analog);
        web::Web_chart_json(query, chart);
        MustBeJson(chart);
    } catch (const std::invalid_argument&) {  // a day that does not exist
    }
    return 0;
}
