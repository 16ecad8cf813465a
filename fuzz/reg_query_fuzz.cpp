// The day journal document on arbitrary input: the first line is the query that selects the day
// ("p_year=2024&p_mounth=3&p_day=1"), the rest the day's reg.txt, placed in the folder of the day
// the query names before the document is built.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/consumers/history_files.h"
#include "fuzz/fuzz_file.h"
#include "platform/home.h"
#include "web/operators/alarm_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        tarvik::plat::SetHomeDir(tarvik::fuzz::FuzzFolder());
        return true;
    }();
    (void)ready;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view query = input.substr(0, eol);
    const std::string_view journal = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    try {
        const auto folder = tarvik::core::History_day_folder(tarvik::web::Web_day_from_query(query));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "reg.txt", std::ios::binary | std::ios::trunc)
            .write(journal.data(), static_cast<std::streamsize>(journal.size()));
        tarvik::web::TLines lines;
        tarvik::web::Web_reg_json(query, lines);
    } catch (const std::invalid_argument&) {  // a day that does not exist
    }
    return 0;
}
