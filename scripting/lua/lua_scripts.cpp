#include "scripting/lua/lua_scripts.h"

#include <filesystem>
#include <system_error>

#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/platform_ini.h"
#include "scripting/lua/my_lua.h"

namespace tarvik::scripting::lua {
TLuaScripts::TLuaScripts(TScriptClock& clock)
    : entries_(std::make_shared<const TEntries>(1)), frame_(*this, TRunLimits{}, clock) {}

TLuaScripts::~TLuaScripts() {
    frame_.Stop();
}

std::shared_ptr<const TLuaScripts::TEntries> TLuaScripts::Entries() const {
    return std::atomic_load(&entries_);
}

void TLuaScripts::PrepareLuaScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath("log_scripts_lua.txt"), ec);
    frame_.Reset();
    memoryLimit_ = static_cast<std::size_t>(plat::LuaMemoryLimitMb()) * 1024 * 1024;

    core::TStore& store = core::Store();
    auto entries = std::make_shared<TEntries>(1);
    for (std::int32_t i = 1; i <= store.Lua_script_count && i < static_cast<std::int32_t>(store.Lua_scripts.size()); ++i) {
        core::TLUA_scripts& s = store.Lua_scripts[i];
        TEntry e;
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
    std::atomic_store(&entries_, std::shared_ptr<const TEntries>(std::move(entries)));

    const auto bound = Entries();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.Script.empty()) continue;
        tag.Find_scriptLUA = false;
        for (std::int32_t i = 1; i < static_cast<std::int32_t>(bound->size()); ++i) {
            if ((*bound)[i].name != tag.Script) continue;
            tag.Find_scriptLUA = true;
            tag.prog_LUA_nomer = i;
            tag.Type_LUA_or_Dws = 1;
        }
    }
}

void TLuaScripts::RunLuaScriptsAtStart() {
    frame_.RunAtStart();
}

void TLuaScripts::StartIndependentLuaScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath("log_scripts_lua.txt"), ec);
    frame_.StartOwnThreads();
}

void TLuaScripts::StartLuaScriptThread() {
    frame_.StartCyclicThread();
}

void TLuaScripts::RunTagScriptLua(std::int32_t nomer) {
    const core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag || !tag->Find_scriptLUA || tag->prog_LUA_nomer <= 0) return;
    const std::int32_t index = tag->prog_LUA_nomer;
    if (!MayRun(index)) return;
    TRunParams params;
    std::string text = tag->GetText();
    if (text == "??" || text == "???" || text.empty()) text = "NULL";
    params[0] = std::move(text);
    params[1] = tag->perem.Get();
    params[2] = tag->Rus_name;
    frame_.RunForTag(nomer, index, params);
}

void TLuaScripts::FreeLuaScripts() {
    frame_.Stop();
}

std::int32_t TLuaScripts::ScriptCount() const {
    return static_cast<std::int32_t>(Entries()->size()) - 1;
}

std::string TLuaScripts::ScriptName(std::int32_t index) const {
    const auto e = Entries();
    return index >= 1 && index < static_cast<std::int32_t>(e->size()) ? (*e)[index].name : std::string();
}

std::int32_t TLuaScripts::StartMode(std::int32_t index) const {
    const auto e = Entries();
    return index >= 1 && index < static_cast<std::int32_t>(e->size()) ? (*e)[index].mode : -1;
}

bool TLuaScripts::MayRun(std::int32_t index) const {
    const auto e = Entries();
    return index >= 1 && index < static_cast<std::int32_t>(e->size()) && (*e)[index].good;
}

TRunOutcome TLuaScripts::Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) {
    const auto entries = Entries();
    if (index < 1 || index >= static_cast<std::int32_t>(entries->size())) return {false, "нет скрипта"};
    const TEntry& e = (*entries)[index];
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
