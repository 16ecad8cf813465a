// The Mercury 200 answer decoder on arbitrary bytes. The first input byte picks the catalogue
// entry (numbers past the catalogue included); the rest is the answer as it came, with or
// without the echo of the request in front.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plg/mercury200/merc200.h"
#include "plg/poll/exchange.h"

using namespace tarvik::plg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int32_t n = data[0];
    TBytes answer(data + 1, data + size);
    const TMerc200TagList& cat = Merc200Catalogue();
    if (n <= cat.Count) {
        const TBytes request = Merc200Request(170, cat.Merc200Params[static_cast<std::size_t>(n)]);
        (void)AnswerComplete(request, answer);
        Delete_echo(request, answer);
    }
    std::array<double, 5> E{};
    bool bad = false;
    const double value = DecodeMercury200Answer(answer, n, E, bad);
    // A good answer has a right CRC and a finite value; a group's total is the sum of its tariffs.
    if (!bad && (!CheckCRC16_str(answer) || !std::isfinite(value))) std::abort();
    if (!bad && n <= cat.Count && cat.Merc200Params[static_cast<std::size_t>(n)].TypeAnswer == kAnswerEnergyGroup &&
        std::fabs(E[0] - (E[1] + E[2] + E[3] + E[4])) > 1e-6 * (1 + std::fabs(E[0])))
        std::abort();
    (void)HexDumpText(answer);
    return 0;
}
