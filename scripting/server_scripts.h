// The script engines as the server sees them: the entry points that start-all, stop-all and the
// change handler call, and the JSON answers that the operators' web server asks of them.
#pragma once

#include <cstdint>
#include <string>

#include "core/service/services.h"
#include "core/values/value_consumers.h"
#include "scripting/dws/dws_scripts.h"
#include "scripting/lua/lua_scripts.h"
#include "scripting/ps/ps_scripts.h"
#include "web/operators/script_answers.h"

namespace tarvik::scripting {

class TServerScripts final : public core::TScriptEngines, public core::TScriptServices, public web::TWebScriptHosts {
  public:
    TServerScripts() = default;

    // core::TScriptEngines
    void PreparePascalScripts() override;
    void RunPascalScriptsAtStart() override { ps_.RunPascalScriptsAtStart(); }
    void StartIndependentPascalScripts() override { ps_.StartIndependentPascalScripts(); }
    void StartPascalScriptThread() override { ps_.StartPascalScriptThread(); }
    void RunPascalScriptsAtStop() override { ps_.RunPascalScriptsAtStop(); }
    void FreePascalScripts() override { ps_.FreePascalScripts(); }
    void PrepareDwsScripts() override;
    void RunDwsScriptsAtStart() override { dws_.RunDwsScriptsAtStart(); }
    void StartDwsScriptThread() override { dws_.StartDwsScriptThread(); }
    void StartIndependentDwsScripts() override { dws_.StartIndependentDwsScripts(); }
    void RunDwsScriptsAtStop() override { dws_.RunDwsScriptsAtStop(); }
    // Ends the DWScript threads, then closes the serial ports and sockets that scripts left open
    // and joins the threads of their listening servers.
    void FreeDwsScripts() override;
    void PrepareLuaScripts() override;
    void RunLuaScriptsAtStart() override { lua_.RunLuaScriptsAtStart(); }
    void StartIndependentLuaScripts() override { lua_.StartIndependentLuaScripts(); }
    void StartLuaScriptThread() override { lua_.StartLuaScriptThread(); }
    void FreeLuaScripts() override { lua_.FreeLuaScripts(); }
    // The SMS thread of the script library, with the project's SMS settings; its stop also waits
    // for the e-mail threads still sending.
    void StartSmsThread() override;
    void StopSmsThread() override;
    // The DWScript cyclic thread's passes and the script it runs now or ran last.
    core::TScriptDiag Diagnostics() const override;

    // core::TScriptServices
    void RunTagScriptLua(std::int32_t nomer) override { lua_.RunTagScriptLua(nomer); }
    void RunTagScriptDws(std::int32_t nomer) override { dws_.RunTagScriptDws(nomer); }
    // SendEmail and SendSMS of the script library.
    void StartEmailSender(const TEmail& email) override;
    bool QueueSmsMessage(const std::string& phone, const std::string& message) override;

    // web::TWebScriptHosts: the start-mode-4 scripts of each engine.
    void AnswerPascalScript(const std::string& jsonName, std::string_view query, web::TLines& lines) override;
    void AnswerDws(const std::string& jsonName, std::string_view query, web::TLines& lines) override;
    void AnswerLua(const std::string& jsonName, std::string_view query, web::TLines& lines) override;

    lua::TLuaScripts& Lua() { return lua_; }
    ps::TPsScripts& PascalScript() { return ps_; }
    dws::TDwsScripts& Dws() { return dws_; }

  private:
    lua::TLuaScripts lua_;
    dws::TDwsScripts dws_;
    ps::TPsScripts ps_;
};

// The limits of the runs as platform.ini gives them now.
TRunLimits ConfiguredRunLimits();

}  // namespace tarvik::scripting
