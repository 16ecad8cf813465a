// The Pascal interpreter on arbitrary texts, in both dialects: each text that passes the checks
// runs with the standard routines only, under a 10 ms budget and small bounds on strings, output
// and recursion. Compile and run end with messages or a result, never a crash, a leak or a hang.
// Seeded with the sample scripts of scripting/pascal/tests/samples.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripting/pascal/eval/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvik::pascal;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const THostLibrary kNoHost;
    for (const TDialect dialect : {TDialect::Dws, TDialect::Ps}) {
        const TCompileResult compiled = Compile(text, dialect, kNoHost);
        if (compiled.program == nullptr) continue;
        TRunOptions options;
        options.WithTimeLimit(10);
        options.params = {"a", "1"};
        options.limits.maxStringBytes = 1 << 16;
        options.limits.maxOutputBytes = 1 << 16;
        options.limits.maxDepth = 200;
        (void)Run(*compiled.program, options);
    }
    return 0;
}
