#include "scripting/lua/lua_scripts.h"

#include <filesystem>
#include <system_error>

#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/platform_ini.h"
#include "scripting/lua/my_lua.h"

namespace tarvik::scripting::lua {
TLuaScripts::TLuaScripts(TScriptClock& clock) : TEntryScriptEngine(clock) {}

TLuaScripts::~TLuaScripts() {
    Frame().Stop();
}

void TLuaScripts::PrepareLuaScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath("log_scripts_lua.txt"), ec);
    Frame().Reset();
    memoryLimit_ = static_cast<std::size_t>(plat::LuaMemoryLimitMb()) * 1024 * 1024;

    core::TStore& store = core::Store();
    auto entries = std::make_shared<TEntries>(1);
    for (std::int32_t i = 1; i <= store.Lua_script_count && i < static_cast<std::int32_t>(store.Lua_scripts.size()); ++i) {
        core::TLUA_scripts& s = store.Lua_scripts[i];
        TLuaEntry e;
        e.name = s.Name_s;
        e.mode = s.Sposob_zapusk;
        e.text = ScriptText(s.str_sc);
        auto setup = std::make_shared<TMyLua>(memoryLimit_.load());
        setup->Name_script = s.Name_s;
        TMyLua* raw = setup.get();
        setup->OnError = [raw](const std::string& msg) { raw->OnErr2(msg); };
        s.Lua_t = setup;
        e.setup = setup;
        if (s.str_sc.empty()) {
            s.Good_script = false;
        } else if (setup->LoadString(e.text) != 0) {
            // A script that does not load never runs; the reason stays in the set-up log.
            s.Good_script = false;
            plat::AppendLogLine("log_scripts.txt", "Error in Script " + s.Name_s);
            plat::AppendLogLine("log_scripts.txt", setup->LastError());
        } else {
            s.Good_script = true;
        }
        e.good = s.Good_script;
        entries->push_back(std::move(e));
    }
    SetEntries(std::move(entries));

    const auto bound = Entries();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.Script.empty()) continue;
        const std::int32_t i = IndexNamed(*bound, tag.Script);
        tag.Find_scriptLUA = i > 0;
        if (i == 0) continue;
        tag.prog_LUA_nomer = i;
        tag.Type_LUA_or_Dws = 1;
    }
}

void TLuaScripts::RunLuaScriptsAtStart() {
    Frame().RunAtStart();
}

void TLuaScripts::StartIndependentLuaScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath("log_scripts_lua.txt"), ec);
    Frame().StartOwnThreads();
}

void TLuaScripts::StartLuaScriptThread() {
    Frame().StartCyclicThread();
}

void TLuaScripts::RunTagScriptLua(std::int32_t nomer) {
    const core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag || !tag->Find_scriptLUA || tag->prog_LUA_nomer <= 0) return;
    const std::int32_t index = tag->prog_LUA_nomer;
    if (!MayRun(index)) return;
    TRunParams params = TagRunParams(*tag);
    params[2] = tag->Rus_name;
    Frame().RunForTag(nomer, index, params);
}

void TLuaScripts::FreeLuaScripts() {
    Frame().Stop();
}

TRunOutcome TLuaScripts::Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) {
    const auto entries = Entries();
    const TLuaEntry* found = EntryAt(*entries, index);
    if (!found) return {false, "нет скрипта"};
    const TLuaEntry& e = *found;
    if (kind == TRunKind::kAtStart && e.setup) {
        // The chunk loaded at set-up runs once; its errors reach the error handler.
        e.setup->Clear_printBuff();
        e.setup->SetControl(&control);
        const int status = e.setup->Run();
        e.setup->SetControl(nullptr);
        return {status == 0, e.setup->LastError()};
    }
    TMyLua lua(memoryLimit_.load());
    lua.Name_script = e.name;
    for (std::size_t i = 0; i < params.size() && i < lua.Params_lua.size(); ++i) lua.Params_lua[i] = params[i];
    lua.SetControl(&control);
    const int status = lua.DoString(e.text);
    TRunOutcome outcome{status == 0, lua.LastError(), lua.GetPrintResult()};
    lua.Clear_printBuff();
    return outcome;
}

}  // namespace tarvik::scripting::lua
