#include "configurator/model/opc_pick.h"

#include <algorithm>
#include <filesystem>

#include "configurator/model/conf_dialogs.h"
#include "core/store/store.h"
#include "platform/dynlib.h"
#include "platform/home.h"
#include "platform/opcda/server_list.h"
#include "platform/rtl/text.h"

namespace tarvik::conf {

namespace {

using TEditOPCConnection = const char16_t*(const char16_t*, const char16_t*);

}  // namespace

std::string EditOpcConnectionViaDll(const std::string& progId, const std::string& computer, TConfDialogs& dialogs) {
    const std::filesystem::path file = plat::HomePath(kOpcPickFile);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        dialogs.Error("Не найден файл opcpick.dll");
        return {};
    }
    plat::TDynLib lib;
    if (!lib.Load(file)) {
        dialogs.Error("Ошибка загрузки opcpick.dll");
        return {};
    }
    auto* edit = lib.Get<TEditOPCConnection>("EditOPCConnection");
    if (edit == nullptr) {
        // A library without the export could give nothing but silence: say why.
        dialogs.Error("Ошибка загрузки opcpick.dll");
        return {};
    }
    const std::u16string server = rtl::Utf8ToUtf16(progId);
    const std::u16string host = rtl::Utf8ToUtf16(computer);
    const char16_t* picked = edit(server.c_str(), host.c_str());
    // The text belongs to the library: copied before the unload.
    std::string result = picked != nullptr ? rtl::Utf16ToUtf8(picked) : std::string();
    lib.Unload();
    return result;
}

std::vector<std::string> Opc_da_server_items(const std::string& computer) {
    namespace opcda = plat::opcda;
    std::vector<std::string> items;
    opcda::TOPCServerList list(computer, false,
                               {opcda::CATID_OPCDAServer20, opcda::CATID_OPCDAServer30, opcda::CATID_OPCDAServer10});
    list.Update();
    items = list.Items();
    const core::TStore& st = core::Store();
    const std::int32_t n = std::min<std::int32_t>(st.OPC_server_count, static_cast<std::int32_t>(st.OPC_servers.size()));
    for (std::int32_t i = 0; i < n; ++i) items.push_back(st.OPC_servers[static_cast<std::size_t>(i)].ServerName);
    return items;
}

}  // namespace tarvik::conf
