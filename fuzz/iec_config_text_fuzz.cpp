// The configuration text of the IEC master plug-ins on arbitrary bytes: read by both variants,
// the tag table built and listed, the text written back and read again, without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/iec/frame/iec_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvik::iec_master;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TIecConfigText c101;
    IecParseConfigText(text, c101, kIec101Text);
    // The IEC 101 text written back reads the same stations and link settings.
    TIecConfigText back101;
    IecParseConfigText(IecBuildConfigText(c101, kIec101Text), back101, kIec101Text);
    if (back101.Stations.size() != c101.Stations.size()) __builtin_trap();
    static TIecFrame frame;
    frame.initialised = true;
    frame.SetBasePath("/tmp/iec_config_text_fuzz/ree.exe");  // a folder that does not exist: no log lines
    frame.LoadConfig(text);
    const std::int32_t tags = frame.BuildTagTable();
    for (std::int32_t n = 0; n <= frame.DevicesCount() + 1 && n < 50; ++n) {
        std::string name, address;
        std::int32_t type = 0, access = 0;
        frame.DeviceName(n, name, address);
        for (std::int32_t m = 0; m <= frame.TagsCountInDev(n) + 1 && m < 50; ++m) frame.TagProp(n, m, name, type, access);
    }
    for (std::int32_t t = -1; t <= tags + 1 && t < 200; ++t) {
        std::int32_t type = 0, station = 0;
        std::string name, device;
        frame.NameTagByNumber(t, type, name, device, station);
    }
    TIecConfigText again;
    IecParseConfigText(frame.SaveConfig(), again);
    return 0;
}
