// The exports of one loaded plug-in, bound by name, and the output-text buffers that a host hands
// to them. Used by the server's plug-in host and by the plghost tool; needs the platform only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "links/plugin_api.h"
#include "platform/dynlib.h"

namespace tarvik::links {

// One entry point per export; an export that the library lacks stays null.
struct TPluginEntries {
    plg_api::TFunc_Initdll Func_Initdll = nullptr;
    plg_api::TFunc_LoadConfigFromStr Func_LoadConfigFromStr = nullptr;
    plg_api::TFunc_SaveConfigToString Func_SaveConfigToString = nullptr;
    plg_api::TFunc_ChangeDev Func_ChangeDev = nullptr;
    plg_api::TFunc_DeleteDev Func_DeleteDev = nullptr;
    plg_api::TFunc_GetDevicesCount Func_GetDevicesCount = nullptr;
    plg_api::TFunc_GetDeviceName Func_GetDeviceName = nullptr;
    plg_api::TFunc_AddDev Func_AddDev = nullptr;
    plg_api::TFunc_GetTagsCountInDev Func_GetTagsCountInDev = nullptr;
    plg_api::TFunc_GetTagProp Func_GetTagProp = nullptr;
    plg_api::TFunc_StartPolling Func_StartPolling = nullptr;
    plg_api::TFunc_StopPolling Func_StopPolling = nullptr;
    plg_api::TFunc_WorkTimer Func_WorkTimer = nullptr;
    plg_api::TFunc_GetValByNumber Func_GetValByNumber = nullptr;
    plg_api::TFunc_WriteToTag Func_WriteToTag = nullptr;
    plg_api::TFunc_GetTagsCountThrough Func_GetTagsCountThrough = nullptr;
    plg_api::TFunc_GetNameTagByNumber Func_GetNameTagByNumber = nullptr;
    plg_api::TFunc_PrapareTagsBeforeStartPolling Func_PrapareTagsBeforeStartPolling = nullptr;
    plg_api::TFunc_CopyDev Func_CopyDev = nullptr;
    plg_api::TFunc_GetVersionAndComment Func_GetVersionAndComment = nullptr;
    plg_api::TFunc_StartSaveLog Func_StartSaveLog = nullptr;
    plg_api::TFunc_StopSaveLog Func_StopSaveLog = nullptr;
    plg_api::TFunc_RegisterCallbackNewValuePlg Func_RegisterCallbackNewValuePlg = nullptr;
    plg_api::TFunc_SetApplicationExeName Func_SetApplicationExeName = nullptr;
};

// Binds every export of plg_api::kExportNames, and _SetApplicationExeName when withExeName.
void BindPluginExports(plat::TDynLib& library, TPluginEntries& entries, bool withExeName);

// The exports that the server calls (with withExeName: _SetApplicationExeName too) that are
// null in `entries`, in binding order.
std::vector<std::string> MissingServerExports(const TPluginEntries& entries, bool withExeName);

// An output-text buffer of `units` UTF-16 units for one call: Arg() is what the export takes
// (the address of the pointer to the buffer); Text() reads what the plug-in wrote, never past
// the buffer, as UTF-8.
class TTextOut {
  public:
    explicit TTextOut(std::size_t units = plg_api::kPlgTextOutUnits);
    char16_t** Arg();
    std::string Text() const;
    void Clear();  // an empty text again (before reuse)

  private:
    std::vector<char16_t> buffer_;
    char16_t* pointer_ = nullptr;
};

// A text in: NUL-terminated UTF-16 for as long as the object lives.
class TTextIn {
  public:
    explicit TTextIn(const std::string& utf8);
    const char16_t* Arg() const { return text_.c_str(); }

  private:
    std::u16string text_;
};

}  // namespace tarvik::links
