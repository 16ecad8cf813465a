// The meter answer decoders on arbitrary bytes. The first input byte picks the catalogue entry
// (numbers past the catalogue included); the rest is the answer as it came: for the Mercury 200
// with or without the echo of the request in front, for the Milur 307 as a parameter and as a
// clock answer.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plg/mercury200/merc200.h"
#include "plg/milur307/milur307.h"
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

    const TBytes milur(data + 1, data + size);
    const TMilur305TagList& mc = MilurCatalogue();
    const TMilurParams& entry = mc.Milur305_Params[static_cast<std::size_t>(n % (mc.Count + 1))];
    bool milurBad = false;
    const double v = DecodeMilurValue(milur, entry.Count_byte_response, entry.BCB32, entry.kod2,
                                      (n & 0x80) ? 0.001 : 0.01, milurBad);
    // A value is decoded only from an answer long enough for it, and is finite.
    if (!milurBad && (milur.size() < 6 + static_cast<std::size_t>(entry.Count_byte_response) || !std::isfinite(v)))
        std::abort();
    tarvik::rtl::TDateTime meterTime = 0;
    if (MilurClockTime(milur, meterTime) && (milur.size() < kMilurClockAnswerMin || !std::isfinite(meterTime)))
        std::abort();
    (void)CheckMilurAnswer(milur);
    return 0;
}
