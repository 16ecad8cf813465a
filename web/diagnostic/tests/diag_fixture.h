// Fixture of the diagnostic server tests: the core's test store, clock and home folder, fake
// services that the pages read and switch, and helpers to make tags, groups and requests.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/consumers/tests/alarms_events_fixture.h"
#include "core/service/diag_reply.h"
#include "core/service/services.h"
#include "modbus/model.h"
#include "platform/rtl/codepage.h"
#include "web/diagnostic/diag_router.h"

namespace tarvik::web::test {

struct FakeLinks : core::TLinksService {
    core::TLinksDiag diag;
    std::vector<std::string> calls;
    core::TLinksDiag Diagnostics() const override { return diag; }
    void SetPluginLog(std::int32_t slot, bool on, const std::string& folder) override {
        calls.push_back("plugin_log " + std::to_string(slot) + (on ? " on " : " off ") + folder);
        for (auto& p : diag.plugins)
            if (p.slot == slot) p.save_plg_start = on;
    }
    void ReadPluginsManually() override { calls.push_back("read_plugins"); }
    void SetOpcUaClientLog(bool on) override { diag.opc_ua_log = on; }
    void SetOpcUaForcedRead(bool on) override { diag.opc_ua_forced_read = on; }
    void SimulatePluginHang() override { calls.push_back("hang"); }
};

struct FakeIec104 : core::TIec104Station {
    core::TIec104Diag diag;
    core::TIec104Diag Diagnostics() const override { return diag; }
    std::string Iec104CommandStep() const override { return "12"; }
};

struct FakeIec101 : core::TIec101Slaves {
    bool log = false;
    bool ExchangeLog() const override { return log; }
    void SetExchangeLog(bool on) override { log = on; }
};

struct FakeModbusSlave : core::TModbusSlave {
    std::vector<core::TMbSlaveConnectionDiag> connections;
    bool log = false;
    std::vector<core::TMbSlaveConnectionDiag> ConnectionsDiag(int slave) const override {
        return slave == 1 ? connections : std::vector<core::TMbSlaveConnectionDiag>{};
    }
    bool ExchangeLog() const override { return log; }
    void SetExchangeLog(bool on) override { log = on; }
};

struct FakeScripts : core::TScriptEngines {
    core::TScriptDiag Diagnostics() const override { return {77, 3}; }
};

class DiagTest : public core::test::AlarmsEventsTest {
  protected:
    static constexpr const char* kPassword = "Пароль-1";

    DiagTest() {
        core::SetServices({&links_, &web_, &iec104_, &mb_slave_, nullptr, &scripts_, &iec101_});
        modbus::MB().Reset();
        core::ProjectSettings().Config_upload_password = kPassword;
    }
    ~DiagTest() override {
        core::ResetServices();
        modbus::MB().Reset();
        core::Write_log_enabled = false;
    }

    core::Tx2& Tag(const std::string& name, const std::string& value, bool discrete = false,
                   const std::string& group = "", const std::string& rus = "") {
        core::Tx2& t = AddTag(name, core::kSlotInternal);
        t.diskr_perem = discrete;
        t.analog_perem = !discrete;
        t.Rus_name = rus;
        t.Obj_Eng_Name = group;
        SetTagValue(t, value);
        return t;
    }
    static void Group(const std::string& en, const std::string& rus) {
        auto& s = core::Store();
        if (s.Groups.size() < static_cast<std::size_t>(s.Group_count) + 2) s.Groups.resize(s.Group_count + 2);
        auto& g = s.Groups[++s.Group_count];
        g.Name_gr_En = en;
        g.Name_gr_RUS = rus;
    }
    void WriteFile(const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories((home_ / rel).parent_path());
        std::ofstream(home_ / rel, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        std::ifstream in(home_ / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // "Basic" + base64(name:password) of UTF-8 credentials.
    static std::string Basic(const std::string& name, const std::string& password) {
        return httplib::make_basic_authentication_header(name, password).second;
    }

    // The router's answer to a request from the loopback address.
    static core::TDiagAnswer Ask(const std::string& document, const std::string& query = "",
                                 const std::string& authorization = "", const std::string& method = "GET",
                                 const std::string& body = "", const std::string& peer = "127.0.0.1") {
        core::TDiagRequest rq;
        rq.command = method;
        rq.document = document;
        rq.query = query;
        rq.authorization = authorization;
        rq.body = body;
        rq.remote_addr = peer;
        return Web_classic_request(rq);
    }
    static core::TDiagAnswer AskWithPassword(const std::string& document, const std::string& query = "") {
        return Ask(document, query, Basic("", kPassword));
    }
    // The page's lines (UTF-8, as the router builds them), each of which ends with CR LF.
    static std::vector<std::string> PageLines(const core::TDiagAnswer& answer) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (auto end = answer.content.find("\r\n"); end != std::string::npos;
             end = answer.content.find("\r\n", start)) {
            lines.push_back(answer.content.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, answer.content.size()) << "the last line has no CR LF";
        return lines;
    }
    static bool Has(const core::TDiagAnswer& answer, const std::string& piece) {
        return answer.content.find(piece) != std::string::npos;
    }

    FakeLinks links_;
    core::TWebService others_;
    TWebDiagnostic web_{others_};
    FakeIec104 iec104_;
    FakeIec101 iec101_;
    FakeModbusSlave mb_slave_;
    FakeScripts scripts_;
};

}  // namespace tarvik::web::test
