// The script library's e-mail and SMS entry points as the server wires them (TServerScripts):
// SendEmail's StartEmailSender sends through an e-mail thread to a local SMTP server
// (python3-aiosmtpd) with every field in its place; the SMS thread starts with the project's SMS
// settings, its queue answers only while it runs, and stop-all's StopSmsThread ends it.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/notify/email_sender.h"
#include "core/project/project_settings.h"
#include "platform/home.h"
#include "scripting/server_scripts.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ServerScriptsNotifyTest : public ::testing::Test {
  protected:
    ServerScriptsNotifyTest() {
        fs::create_directories(home_ / "mail");
        plat::SetHomeDir(home_);
    }
    ~ServerScriptsNotifyTest() override {
        scripts_.StopSmsThread();
        core::ProjectSettings().Sms_enabled = false;
        plat::SetHomeDir(savedHome_);
        fs::remove_all(home_);
    }
    fs::path home_ = fs::temp_directory_path() / ("tarvik_scripts_notify_" + std::to_string(::getpid()));
    fs::path savedHome_ = plat::HomeDir();
    TServerScripts scripts_;
};

TEST_F(ServerScriptsNotifyTest, SendEmailReachesTheSmtpServerWithEveryFieldInItsPlace) {
    const int port = peers::FreeLoopbackPort();
    peers::TPeerProcess server("/usr/bin/python3", {TARVIK_SMTP_PEER, "--port", std::to_string(port), "--dir",
                                                    (home_ / "mail").string(), "--user", "login@example.org",
                                                    "--password", "secret"});
    ASSERT_EQ(server.ReadLine(30000), "ready");

    core::TScriptServices::TEmail e;
    e.smtp_server = "127.0.0.1";
    e.port = port;
    e.login = "login@example.org";  // the login differs from the sender's address
    e.password = "secret";
    e.from_address = "dispatcher@example.org";
    e.from_name = "Диспетчер";
    e.recipients = "chief@example.org, engineer@example.org";
    e.subject = "Авария насоса";
    e.body = "<p>Насос <b>Н-1</b> остановлен</p>";
    core::TScriptServices& services = scripts_;
    services.StartEmailSender(e);
    core::TScriptEngines& engines = scripts_;
    engines.StopSmsThread();  // stop-all waits for the e-mail threads too
    ASSERT_TRUE(fs::exists(home_ / "mail" / "1.eml")) << ReadAll(home_ / core::Email_error_file_name(e.recipients));
    EXPECT_EQ(ReadAll(home_ / "mail" / "1.env"), "dispatcher@example.org\nchief@example.org\nengineer@example.org\n");
    const std::string message = ReadAll(home_ / "mail" / "1.eml");
    EXPECT_NE(message.find("Content-Type: text/html; charset=UTF-8"), std::string::npos) << message;
    EXPECT_NE(message.find("<dispatcher@example.org>"), std::string::npos) << message;
    // The subject and the name as RFC 2047 encoded words of UTF-8 ("Авария насоса", "Диспетчер").
    EXPECT_NE(message.find("Subject: =?UTF-8?B?0JDQstCw0YDQuNGPINC90LDRgdC+0YHQsA==?="), std::string::npos) << message;
    EXPECT_NE(message.find("From: =?UTF-8?B?0JTQuNGB0L/QtdGC0YfQtdGA?= <dispatcher@example.org>"), std::string::npos)
        << message;
}

TEST_F(ServerScriptsNotifyTest, SmsThreadFollowsTheProjectSettings) {
    core::TScriptServices& services = scripts_;
    core::TScriptEngines& engines = scripts_;
    core::TProjectSettings& ps = core::ProjectSettings();
    peers::TPtyPair modem;
    ps.Sms_enabled = false;
    ps.Sms_port = modem.SlavePath();
    ps.Sms_speed = 19200;
    ps.Sms_timeout = 300;
    ps.Sms_change_mode = false;
    engines.StartSmsThread();
    EXPECT_FALSE(services.QueueSmsMessage("79001234567", "Hi"));  // SMS off

    ps.Sms_enabled = true;
    engines.StartSmsThread();
    ASSERT_TRUE(peers::WaitUntil([&] { return services.QueueSmsMessage("79001234567", "Hi"); }));
    // The modem on the project's port, at the project's speed, gets the first command.
    EXPECT_EQ(modem.ReadMaster(11, 5000), "AT+CMGF=0\r\n");
    termios tio{};
    ASSERT_EQ(::tcgetattr(modem.Slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    engines.StopSmsThread();
    EXPECT_FALSE(services.QueueSmsMessage("79001234567", "Hi"));
}

}  // namespace
}  // namespace tarvik::scripting
