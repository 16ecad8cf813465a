#include "links/plugin_host/plugin_binding.h"

#include "platform/rtl/text.h"

namespace tarvik::links {
namespace {

template <class F>
void Bind(plat::TDynLib& library, F& entry, const char* name) {
    entry = library.Get<F>(name);
}

struct TNamedEntry {
    const char* name;
    bool missing;
};

}  // namespace

void BindPluginExports(plat::TDynLib& library, TPluginEntries& e, bool withExeName) {
    Bind(library, e.Func_Initdll, "_Initdll");
    Bind(library, e.Func_LoadConfigFromStr, "_LoadConfigFromStr");
    Bind(library, e.Func_SaveConfigToString, "_SaveConfigToString");
    Bind(library, e.Func_ChangeDev, "_ChangeDev");
    Bind(library, e.Func_DeleteDev, "_DeleteDev");
    Bind(library, e.Func_GetDevicesCount, "_GetDevicesCount");
    Bind(library, e.Func_GetDeviceName, "_GetDeviceName");
    Bind(library, e.Func_AddDev, "_AddDev");
    Bind(library, e.Func_GetTagsCountInDev, "_GetTagsCountInDev");
    Bind(library, e.Func_GetTagProp, "_GetTagProp");
    Bind(library, e.Func_StartPolling, "_StartPolling");
    Bind(library, e.Func_StopPolling, "_StopPolling");
    Bind(library, e.Func_WorkTimer, "_WorkTimer");
    Bind(library, e.Func_GetValByNumber, "_GetValByNumber");
    Bind(library, e.Func_WriteToTag, "_WriteToTag");
    Bind(library, e.Func_GetTagsCountThrough, "_GetTagsCountThrough");
    Bind(library, e.Func_GetNameTagByNumber, "_GetNameTagByNumber");
    Bind(library, e.Func_PrapareTagsBeforeStartPolling, "_PrapareTagsBeforeStartPolling");
    Bind(library, e.Func_CopyDev, "_CopyDev");
    Bind(library, e.Func_GetVersionAndComment, "_GetVersionAndComment");
    Bind(library, e.Func_StartSaveLog, "_StartSaveLog");
    Bind(library, e.Func_StopSaveLog, "_StopSaveLog");
    Bind(library, e.Func_RegisterCallbackNewValuePlg, "_RegisterCallbackNewValuePlg");
    e.Func_SetApplicationExeName = nullptr;
    if (withExeName) Bind(library, e.Func_SetApplicationExeName, plg_api::kExportSetApplicationExeName);
}

std::vector<std::string> MissingServerExports(const TPluginEntries& e, bool withExeName) {
    const TNamedEntry called[] = {
        {"_SetApplicationExeName", withExeName && e.Func_SetApplicationExeName == nullptr},
        {"_Initdll", e.Func_Initdll == nullptr},
        {"_LoadConfigFromStr", e.Func_LoadConfigFromStr == nullptr},
        {"_StartPolling", e.Func_StartPolling == nullptr},
        {"_WorkTimer", e.Func_WorkTimer == nullptr},
        {"_GetValByNumber", e.Func_GetValByNumber == nullptr},
        {"_WriteToTag", e.Func_WriteToTag == nullptr},
        {"_GetNameTagByNumber", e.Func_GetNameTagByNumber == nullptr},
        {"_PrapareTagsBeforeStartPolling", e.Func_PrapareTagsBeforeStartPolling == nullptr},
        {"_GetVersionAndComment", e.Func_GetVersionAndComment == nullptr},
        {"_StartSaveLog", e.Func_StartSaveLog == nullptr},
        {"_StopSaveLog", e.Func_StopSaveLog == nullptr},
        {"_RegisterCallbackNewValuePlg", e.Func_RegisterCallbackNewValuePlg == nullptr},
    };
    std::vector<std::string> missing;
    for (const TNamedEntry& c : called)
        if (c.missing) missing.emplace_back(c.name);
    return missing;
}

TTextOut::TTextOut(std::size_t units) : buffer_(units < 1 ? 1 : units, u'\0'), pointer_(buffer_.data()) {}

char16_t** TTextOut::Arg() {
    pointer_ = buffer_.data();
    return &pointer_;
}

std::string TTextOut::Text() const {
    return rtl::Utf16ToUtf8(std::u16string_view(buffer_.data(), plg_api::TextOutLength(buffer_.data(), buffer_.size())));
}

void TTextOut::Clear() {
    buffer_[0] = u'\0';
}

TTextIn::TTextIn(const std::string& utf8) : text_(rtl::Utf8ToUtf16(utf8)) {}

}  // namespace tarvik::links
