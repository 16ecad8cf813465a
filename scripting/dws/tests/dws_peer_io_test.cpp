// The serial port, FTP, e-mail and SMS functions from DWScript scripts against real peers: the
// libmodbus RTU slave behind a pseudo-terminal link, garbage on a line, pyftpdlib (also one that
// drops the connection when a transfer begins), aiosmtpd, and a fake modem behind the SMS thread.
#include <chrono>
#include <fstream>

#include "core/notify/email_sender.h"
#include "scripting/dws/tests/dws_io_fixture.h"
#include "tests/peers/fake_modem.h"
#include "tests/peers/free_port.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::dws::testing {
namespace {

using namespace std::chrono_literals;

const char* kFlag = "function F(b: Boolean): String;\nbegin\n  if b then Result := '1' else Result := '0';\nend;\n";

std::string Bytes(const std::filesystem::path& p) {
    std::string text;
    rtl::ReadFileBounded(p, text, 1 << 20);
    return text;
}

TEST_F(DwsIoTest, AModbusRequestBuiltByAScriptGetsTheRtuSlavesAnswer) {
    peers::TPtyLink link;
    peers::TModbusPeer slave({.tcpPorts = 0, .rtuDevice = link.PathB()});
    peers::TPtyPair quiet;
    std::ofstream(home_ / "platform.ini") << "[ports]\r\nCOM5=" << link.PathA() << "\r\nCOM6=" << quiet.SlavePath() << "\r\n";
    AddTag("reg", "0");
    Prepare({{"modbus", std::string(kFlag) +
                            "var bad: Integer := OpenCOMPort('COM5', 9600, 'N', 9, 1, 100);\n"
                            "var h: Integer := OpenCOMPort('COM5', 9600, 'N', 8, 1, 100);\n"
                            "var req: String := #17#3#0#5#0#1;\n"
                            "req := req + CalcModBusCRC(req);\n"
                            "var sent: Integer := SendToCOMPort(h, req);\n"
                            "var ans: String := '';\n"
                            "var i: Integer := 0;\n"
                            "while (Length(ans) < 7) and (i < 20) do begin\n"
                            "  ans := ans + ReadFromCOMPort(h);\n"
                            "  i := i + 1;\n"
                            "end;\n"
                            "if ChechModBusCRC(ans) and (Length(ans) = 7) then\n"
                            "  SetNewValue('reg', Ord(Copy(ans, 4, 1)) * 256 + Ord(Copy(ans, 5, 1)));\n"
                            "var o: String := IntToStr(bad) + ' ' + IntToStr(sent) + ' ' + StrToHexFormat(ans);\n"
                            "o := o + F(ChechModBusCRC(ans)) + F(CloseCOMPort(h)) + F(CloseCOMPort(h)) + IntToStr(SendToCOMPort(h, 'x'));\n"
                            "SaveStringToFile(o, 'modbus.txt');"},
             {"quiet", std::string(kFlag) +
                           "var h: Integer := OpenCOMPort('COM6', 9600, 'N', 8, 1, 100);\n"
                           "var t: TDateTime := Now;\n"
                           "var s: String := ReadFromCOMPort(h);\n"
                           "var ms: Integer := Round((Now - t) * 86400000);\n"
                           "SaveStringToFile(IntToStr(ms) + ' ' + IntToStr(Length(s)) + F(CloseCOMPort(h)), 'quiet.txt');"},
             {"garbage", std::string(kFlag) +
                             "var h: Integer := OpenCOMPort('COM6', 9600, 'N', 8, 1, 100);\n"
                             "var s: String := ReadFromCOMPort(h);\n"
                             "SaveStringToFile(IntToStr(Length(s)) + F(ChechModBusCRC(s)) + F(CloseCOMPort(h)), 'garbage.txt');"}});
    Run("modbus");
    // Register 5 of the test data is 5 * 7 + 1 = 36; the answer 11 03 02 00 24 and its CRC.
    const std::string out = Out("modbus.txt");
    EXPECT_TRUE(out.starts_with("-1 8 11 03 02 00 24 ")) << out << Log("log_scripts.txt");
    EXPECT_TRUE(out.ends_with(" 110-1")) << out;
    EXPECT_EQ(Text("reg"), "36");

    // Nothing on the line: the read ends after its total time-out of 500 ms. Then 5000 bytes of
    // garbage: one read takes 4048 of them.
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xFF);
    Run("quiet");
    const std::string q = Out("quiet.txt");
    ASSERT_FALSE(q.empty()) << Log("log_scripts.txt");
    const int ms = std::stoi(q);
    EXPECT_GE(ms, 450) << q;
    EXPECT_LT(ms, 1400) << q;
    EXPECT_TRUE(q.ends_with(" 01")) << q;
    ASSERT_TRUE(quiet.WriteMaster(garbage.data(), garbage.size()));
    Run("garbage");
    EXPECT_EQ(Out("garbage.txt"), "404801");
}

class DwsFtpTest : public DwsIoTest {
  protected:
    DwsFtpTest() { std::filesystem::create_directories(home_ / "ftp" / "sub"); }
    std::unique_ptr<peers::TPeerProcess> StartFtp(int port, bool drop = false) {
        std::vector<std::string> args = {TARVIK_FTP_PEER, "--port", std::to_string(port), "--dir", (home_ / "ftp").string(),
                                         "--user", "scada", "--password", "pa'ss"};
        if (drop) args.push_back("--drop");
        auto p = std::make_unique<peers::TPeerProcess>("/usr/bin/python3", args);
        EXPECT_EQ(p->ReadLine(30000), "ready");
        return p;
    }
    // A script that runs one FTP call and saves its result and text to <name>.txt.
    static std::pair<std::string, std::string> Call(const std::string& name, const std::string& call) {
        return {name, std::string(kFlag) + "var r: String := 'untouched';\nvar ok: Boolean := " + call +
                          ";\nSaveStringToFile(F(ok) + '|' + r, '" + name + ".txt');"};
    }
};

TEST_F(DwsFtpTest, TextsGoUpInTheirCodePageAndFilesComeDown) {
    const int port = peers::FreeLoopbackPort();
    const auto server = StartFtp(port);
    const std::string p = std::to_string(port);
    std::filesystem::create_directories(home_ / "data");
    Prepare({Call("utf8", "PutStringToFTPServerUTF8('Привет', 'sub/', 'u.txt', '127.0.0.1', False, " + p +
                              ", 'scada', 'pa''ss', r)"),
             Call("ansi", "PutStringToFTPServer('Привет', '', 'a.txt', 'localhost', True, " + p + ", 'scada', 'pa''ss', r)"),
             Call("wrong", "PutStringToFTPServer('x', '', 'w.txt', '127.0.0.1', False, " + p + ", 'scada', 'bad', r)"),
             Call("empty", "PutStringToFTPServer('x', 'sub/', '', '127.0.0.1', False, 1, 'scada', 'pa''ss', r)"),
             Call("nohost", "PutStringToFTPServer('x', '', 'n.txt', '', True, " + p + ", 'scada', 'pa''ss', r)"),
             Call("copy", "CopyFileToFTPServer('sub/', 'u.txt', 'data\\got.txt', '127.0.0.1', False, " + p +
                              ", 'scada', 'pa''ss', r)"),
             Call("missing", "CopyFileToFTPServer('', 'none.txt', 'data\\got.txt', '127.0.0.1', False, " + p +
                                 ", 'scada', 'pa''ss', r)")});
    for (const char* name : {"utf8", "ansi", "wrong", "empty", "nohost", "copy", "missing"}) Run(name);

    EXPECT_TRUE(Out("utf8.txt").starts_with("1|Transfer completed 226 ")) << Out("utf8.txt");
    EXPECT_EQ(Bytes(home_ / "ftp" / "sub" / "u.txt"), "Привет");
    EXPECT_TRUE(Out("ansi.txt").starts_with("1|Transfer completed 226 ")) << Out("ansi.txt");
    EXPECT_EQ(Bytes(home_ / "ftp" / "a.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_TRUE(Out("wrong.txt").starts_with("0|Login incorrect 530 ")) << Out("wrong.txt");
    EXPECT_FALSE(std::filesystem::exists(home_ / "ftp" / "w.txt"));
    EXPECT_EQ(Out("empty.txt"), "0|File name is empty");
    EXPECT_EQ(Out("nohost.txt"), "0|Can not find IP by DNS Name. IP is empty");
    // The remote file comes down into the home folder.
    EXPECT_TRUE(Out("copy.txt").starts_with("1|Transfer completed 226 ")) << Out("copy.txt");
    EXPECT_EQ(Bytes(home_ / "data" / "got.txt"), "Привет");
    EXPECT_TRUE(Out("missing.txt").starts_with("0|Transfer failed 550 ")) << Out("missing.txt");
    EXPECT_EQ(Bytes(home_ / "data" / "got.txt"), "Привет");  // a failed transfer leaves it
    // No temporary file anywhere in the home folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
}

TEST_F(DwsFtpTest, AServerThatDropsTheTransferGivesAFailureText) {
    const int port = peers::FreeLoopbackPort();
    const auto server = StartFtp(port, true);
    const std::string p = std::to_string(port);
    std::filesystem::create_directories(home_ / "data");
    std::ofstream(home_ / "data" / "keep.txt") << "old";
    Prepare({Call("put", "PutStringToFTPServer('x', '', 'd.txt', '127.0.0.1', False, " + p + ", 'scada', 'pa''ss', r)"),
             Call("get", "CopyFileToFTPServer('sub/', 'u.txt', 'data/keep.txt', '127.0.0.1', False, " + p +
                             ", 'scada', 'pa''ss', r)")});
    std::ofstream(home_ / "ftp" / "sub" / "u.txt") << "new";
    Run("put");
    Run("get");
    EXPECT_TRUE(Out("put.txt").starts_with("0|Transfer failed ")) << Out("put.txt");
    EXPECT_TRUE(Out("get.txt").starts_with("0|Transfer failed ")) << Out("get.txt");
    EXPECT_EQ(Bytes(home_ / "data" / "keep.txt"), "old");
}

TEST_F(DwsIoTest, SendEmailReachesTheSmtpServerWithACyrillicSubject) {
    std::filesystem::create_directories(home_ / "mail");
    const int port = peers::FreeLoopbackPort();
    peers::TPeerProcess server("/usr/bin/python3", {TARVIK_SMTP_PEER, "--port", std::to_string(port), "--dir",
                                                    (home_ / "mail").string(), "--user", "login@example.org",
                                                    "--password", "secret"});
    ASSERT_EQ(server.ReadLine(30000), "ready");
    Prepare({{"mail", "SaveStringToFile(IntToStr(SendEmail('127.0.0.1', 'secret', 'login@example.org', 'Диспетчер', "
                      "'Авария насоса', 'chief@example.org', '<p>Насос остановлен</p>', " +
                          std::to_string(port) + ", False)), 'mail.txt');"},
             {"nobody", "SaveStringToFile(IntToStr(SendEmail('127.0.0.1', 's', 'a@b.ru', 'n', 's', 'c@d.ru', 'b', 1, "
                        "False)), 'nobody.txt');"}});
    Run("mail");
    Run("nobody");
    EXPECT_EQ(Out("mail.txt"), "0");
    EXPECT_EQ(Out("nobody.txt"), "0");
    scripts_.StopSmsThread();  // the stop waits for the e-mail threads
    const std::string message = Bytes(home_ / "mail" / "1.eml");
    EXPECT_NE(message.find("Subject: =?UTF-8?B?0JDQstCw0YDQuNGPINC90LDRgdC+0YHQsA==?="), std::string::npos) << message;
    EXPECT_EQ(Bytes(home_ / "mail" / "1.env"), "login@example.org\nchief@example.org\n");
    EXPECT_NE(Log(core::Email_error_file_name("c@d.ru")).find("Ошибка отправки E-mail c@d.ru"), std::string::npos);
}

TEST_F(DwsIoTest, SendSmsReachesTheModemThroughTheSmsThread) {
    peers::TFakeModem modem;
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Sms_port = modem.Path();
    ps.Sms_speed = 9600;
    ps.Sms_timeout = 300;
    Prepare({{"sms", std::string(kFlag) + "SaveStringToFile(F(SendSMS('79001234567', 'Авария')), 'sms.txt');"}});
    ps.Sms_enabled = false;
    scripts_.StartSmsThread();
    Run("sms");
    EXPECT_EQ(Out("sms.txt"), "0");  // SMS off

    ps.Sms_enabled = true;
    scripts_.StartSmsThread();
    ASSERT_TRUE(peers::WaitUntil([&] {
        Run("sms");
        return Out("sms.txt") == "1";
    }));
    ASSERT_TRUE(peers::WaitUntil([&] { return modem.Messages() == 1; })) << modem.Seen();
    // The number's semi-octets (97 00 21 43 65 F7) and the text in UCS-2 ("Авария": 0410 0432 ...).
    EXPECT_NE(modem.Seen().find("0B919700214365F70008C10C04100432043004400438044F"), std::string::npos)
        << modem.Seen();
    scripts_.StopSmsThread();
    Run("sms");
    EXPECT_EQ(Out("sms.txt"), "0");
}

}  // namespace
}  // namespace tarvik::scripting::dws::testing
