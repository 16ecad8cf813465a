/*
 * Publishes a plug-in's tags through a loaded OPC UA server library. Start loads the library,
 * sizes its arrays, adds the folders and then the variables in them, and opens the server last.
 * SetValue and SetBad then push to the same node numbers and are dropped while no library is
 * loaded.
 */
#include "plg/frame/opc_ua_publishing.h"

#include "plg/frame/frame.h"

namespace tarvik::plg {

std::string TOpcUaPublishing::Start(const std::filesystem::path& folder, const std::string& library,
                                    const TOpcUaPublishSettings& settings, const std::vector<std::string>& devices,
                                    const std::vector<TOpcUaPublishVariable>& variables, std::int32_t lifebitNode,
                                    links::TOpcUaServerLib::TWrite onWrite) {
    // A call while the library is loaded returns success at once and leaves the running address
    // space and settings as they are.
    if (lib_.Loaded()) return {};
    std::error_code ec;
    // With the error code passed in, a folder that cannot be examined counts as a missing file
    // instead of throwing.
    if (!std::filesystem::is_regular_file(folder / library, ec)) return "Не найден файл " + library;
    std::string missing, error;
    if (!lib_.Load({folder}, (folder / library).string(), missing, error))
        return "Ошибка загрузки " + library + " " + (missing.empty() ? error : "нет точки входа " + missing);
    const auto count = static_cast<std::int32_t>(devices.size());
    lib_.CreateArrays(lifebitNode + 3, count + 4);
    for (std::int32_t d = 1; d <= count; ++d)
        lib_.AddGroup(TranslitName(devices[static_cast<std::size_t>(d - 1)], false), kOpcUaDeviceFolderBase + d);
    // With two devices the device folders are 80001 and 80002, so the lifebit folder is 80003.
    const std::int32_t lifebitFolder = kOpcUaDeviceFolderBase + 1 + count;
    lib_.AddGroup(TranslitName("lifebit", false), lifebitFolder);
    for (const TOpcUaPublishVariable& v : variables) {
        // A tag without a name gets one of its own, never the name of the node before it.
        const std::string name = v.name.empty() ? "Tag_" + std::to_string(v.node) : TranslitName(v.name, false);
        // A variable is writable only when both the server settings and the tag allow it.
        lib_.AddVariable(name, v.node, v.type, kOpcUaDeviceFolderBase + v.device, settings.writable && v.writable);
    }
    lib_.AddVariable("lifebit", lifebitNode, 5, lifebitFolder, false);
    // Without password access the stored name and password are withheld from the library.
    lib_.Serve(settings.port, settings.byPassword, settings.byPassword ? settings.username : std::string(),
               settings.byPassword ? settings.password : std::string(), std::move(onWrite), nullptr);
    return {};
}

void TOpcUaPublishing::Stop() {
    lib_.Stop();
}

void TOpcUaPublishing::SetValue(std::int32_t type, std::int32_t node, std::int32_t valueInt, double valueF,
                                rtl::TDateTime source, rtl::TDateTime server) {
    if (lib_.Loaded())
        lib_.SetValue(type, node, valueInt, valueF, 0, rtl::LocalTimeToUaTime(source), rtl::LocalTimeToUaTime(server));
}

void TOpcUaPublishing::SetBad(std::int32_t node, rtl::TDateTime source, rtl::TDateTime server) {
    if (lib_.Loaded())
        lib_.SetQuality(node, kOpcUaStatusBad, rtl::LocalTimeToUaTime(source), rtl::LocalTimeToUaTime(server));
}

}  // namespace tarvik::plg
