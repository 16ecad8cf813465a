// The built plug-in libraries as a host loads them: their exports by name and what differs
// between plg_anyplug and anyplug2; the test plug-in that lacks an export.
#include <gtest/gtest.h>

#include <string>

#include "links/plugin_api.h"
#include "platform/dynlib.h"

namespace tarvik::plg {
namespace {

std::int32_t Twice(std::int32_t x) {
    return 2 * x;
}

struct TBuild {
    const char* path;
    std::int32_t registerCallbackResult;  // RegisterCallback(Twice, 21)
    std::int32_t devicesAfterCopy;        // one device, then _CopyDev(0)
};

TEST(PlgBuildsTest, BothBuildsExportTheInterfaceAndDifferOnlyInTheirEditingAndTestExports) {
    for (const TBuild& b : {TBuild{PLG_ANYPLUG_PATH, 0, 2}, TBuild{ANYPLUG2_PATH, 42, 1}}) {
        SCOPED_TRACE(b.path);
        plat::TDynLib lib;
        ASSERT_TRUE(lib.Load(b.path)) << lib.LastError();
        for (const char* name : plg_api::kExportNames) EXPECT_NE(lib.Symbol(name), nullptr) << name;
        for (const char* name : {"_SetApplicationExeName", "EditOPCConnection", "_showform1", "_String3"})
            EXPECT_NE(lib.Symbol(name), nullptr) << name;
        // Nothing of the libraries inside the plug-in is visible to the host.
        EXPECT_EQ(lib.Symbol("_ZN6tarvik3rtl3NowEv"), nullptr);

        const auto init = lib.Get<plg_api::TFunc_Initdll>("_Initdll");
        const auto load = lib.Get<plg_api::TFunc_LoadConfigFromStr>("_LoadConfigFromStr");
        const auto count = lib.Get<plg_api::TFunc_GetDevicesCount>("_GetDevicesCount");
        const auto copy = lib.Get<plg_api::TFunc_CopyDev>("_CopyDev");
        const auto version = lib.Get<plg_api::TFunc_GetVersionAndComment>("_GetVersionAndComment");
        const auto callback = lib.Get<std::int32_t(std::int32_t (*)(std::int32_t), std::int32_t)>("RegisterCallback");
        init(u"/tmp/");
        load(uR"({"devices":[{"Driver_Name":"ping","Params":[{"Name":"Name_dev","Value":"p"}],"tags":[]}]})");
        copy(0);
        EXPECT_EQ(count(), b.devicesAfterCopy);
        std::vector<char16_t> buffer(plg_api::kPlgTextOutUnits);
        char16_t* text = buffer.data();
        std::int32_t v = 0;
        version(&text, &v);
        EXPECT_EQ(v, 100);
        EXPECT_EQ(callback(&Twice, 21), b.registerCallbackResult);
    }
}

TEST(PlgBuildsTest, TheLackingTestPluginHasNoWorkTimer) {
    plat::TDynLib lib;
    ASSERT_TRUE(lib.Load(PLG_LACKING_PATH)) << lib.LastError();
    EXPECT_EQ(lib.Symbol("_WorkTimer"), nullptr);
    EXPECT_NE(lib.Symbol("_Initdll"), nullptr);
}

}  // namespace
}  // namespace tarvik::plg
