// E-mail threads against a local SMTP server (python3-aiosmtpd) started by the test: a message with
// a Cyrillic subject and an HTML body arrives plain and over TLS with a self-signed certificate
// that cnf.ini trusts; an untrusted certificate and a refused login are failures written to the
// recipient's error file, and nothing arrives; the stop ends an exchange with a silent server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/notify/email_sender.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"

namespace tarvik::core {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The output of a command's standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

class EmailPeerTest : public ::testing::Test {
  protected:
    EmailPeerTest() {
        fs::create_directories(home_ / "mail");
        plat::SetHomeDir(home_);
    }
    ~EmailPeerTest() override {
        server_.reset();
        WaitEmailSenders();
        plat::SetHomeDir(savedHome_);
        fs::remove_all(home_);
    }

    // A self-signed certificate for 127.0.0.1.
    void MakeCertificate() {
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (home_ / "key.pem").string() + "' -out '" + (home_ / "cert.pem").string() +
                                "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts the server; `tls`: "", "starttls" or "implicit".
    void StartServer(const std::string& tls) {
        port_ = peers::FreeLoopbackPort();
        std::vector<std::string> args = {TARVIK_SMTP_PEER, "--port", std::to_string(port_), "--dir", (home_ / "mail").string(),
                                         "--user", "scada@example.org", "--password", "secret"};
        if (!tls.empty()) {
            args.insert(args.end(), {"--cert", (home_ / "cert.pem").string(), "--key", (home_ / "key.pem").string()});
            if (tls == "implicit") args.push_back("--implicit");
        }
        server_ = std::make_unique<peers::TPeerProcess>("/usr/bin/python3", args);
        ASSERT_EQ(server_->ReadLine(30000), "ready");
    }

    TEmailMessage Message(bool tls) const {
        TEmailMessage m;
        m.smtp_server_t = "127.0.0.1";
        m.smtp_port_t = port_;
        m.Real_From_AddressEmail_t = "scada@example.org";
        m.password_t = "secret";
        m.From_Address_t = "scada@example.org";
        m.From_Name_t = "Диспетчер";
        m.Recipient_EMailAddress_t = "chief@example.org";
        m.Message_Subject_t = "Авария: давление в котле выше нормы";
        m.Body_Text_t = "<html><body><b>Давление</b> 1.25 МПа</body></html>";
        m.SSL_use_t = tls;
        return m;
    }

    // The subject, the sender's name and the body of message n as an independent parser reads them.
    std::string Decoded(int n) const {
        return Output("/usr/bin/python3 -c \"import email, email.policy, sys; "
                   "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default); "
                   "print(m['subject']); print(m['from'].addresses[0].display_name); print(m.get_content_type()); "
                   "print(m.get_content().strip())\" '" +
                   (home_ / "mail" / (std::to_string(n) + ".eml")).string() + "'");
    }

    // A server on port_ that takes connections into its backlog and never answers; its socket.
    int ListenSilently() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        port_ = peers::FreeLoopbackPort();
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }

    bool Arrived(int n) const { return fs::exists(home_ / "mail" / (std::to_string(n) + ".eml")); }

    std::string ErrorFile() const { return rtl::AnsiToUtf8(ReadAll(home_ / "Email_chief_example_org.txt")); }

    fs::path home_ = fs::temp_directory_path() / ("tarvik_email_" + std::to_string(::getpid()));
    fs::path savedHome_ = plat::HomeDir();
    std::unique_ptr<peers::TPeerProcess> server_;
    int port_ = 0;
};

constexpr const char* kExpected =
    "Авария: давление в котле выше нормы\nДиспетчер\ntext/html\n"
    "<html><body><b>Давление</b> 1.25 МПа</body></html>\n";

TEST_F(EmailPeerTest, PlainMessageArrivesWithItsCyrillicSubjectAndHtmlBody) {
    StartServer("");
    StartEmailSender(Message(false));
    ASSERT_TRUE(peers::WaitUntil([&] { return Arrived(1); }));
    EXPECT_EQ(Decoded(1), kExpected);
    EXPECT_EQ(ReadAll(home_ / "mail" / "1.env"), "scada@example.org\nchief@example.org\n");
    WaitEmailSenders();
    EXPECT_FALSE(fs::exists(home_ / "Email_chief_example_org.txt"));
}

TEST_F(EmailPeerTest, TlsWithATrustedSelfSignedCertificate) {
    MakeCertificate();
    std::ofstream(home_ / "cnf.ini") << "[Email]\r\nca_file=cert.pem\r\n";
    for (const char* mode : {"implicit", "starttls"}) {
        fs::remove_all(home_ / "mail");
        fs::create_directories(home_ / "mail");
        StartServer(mode);
        // Sent by an e-mail thread, as the scripts' SendEmail sends it.
        StartEmailSender(Message(true));
        WaitEmailSenders();
        ASSERT_TRUE(Arrived(1)) << mode << ": " << (fs::exists(home_ / "Email_chief_example_org.txt") ? ErrorFile() : "");
        EXPECT_EQ(Decoded(1), kExpected) << mode;
        EXPECT_FALSE(fs::exists(home_ / "Email_chief_example_org.txt")) << mode;
        server_.reset();
    }
}

TEST_F(EmailPeerTest, UntrustedCertificateAndRefusedLoginAreFailuresThatSendNothing) {
    MakeCertificate();
    StartServer("implicit");
    // No ca_file: the self-signed certificate is not trusted.
    EXPECT_NE(Send_email(Message(true), Email_tls_settings()), "");
    server_.reset();

    StartServer("");
    TEmailMessage wrong = Message(false);
    wrong.password_t = "wrong";
    StartEmailSender(wrong);
    WaitEmailSenders();
    EXPECT_NE(ErrorFile().find(" Ошибка отправки E-mail chief@example.org : "), std::string::npos) << ErrorFile();
    EXPECT_NE(ErrorFile().find("535"), std::string::npos) << ErrorFile();
    EXPECT_FALSE(Arrived(1));
}

// A server that takes the connection and never greets: the stop does not wait the exchange's
// full time out; the message ends as a failure in its error file.
TEST_F(EmailPeerTest, StopEndsTheExchangeWithASilentServer) {
    const int silent = ListenSilently();
    ASSERT_GE(silent, 0);
    StartEmailSender(Message(false));
    const auto start = std::chrono::steady_clock::now();
    WaitEmailSenders(std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ::close(silent);
    EXPECT_NE(ErrorFile().find(" Ошибка отправки E-mail chief@example.org : "), std::string::npos) << ErrorFile();
}

// Eight messages to a silent server fill the senders, the next ones wait and those beyond the
// queue are written off at once; the stop writes off the waiting ones. Against a real server,
// every message of a burst larger than the senders arrives.
TEST_F(EmailPeerTest, AtMostEightSendAtOnceAndTheQueueIsBounded) {
    const int silent = ListenSilently();
    ASSERT_GE(silent, 0);
    for (std::size_t i = 0; i < kMaxEmailSenders + kMaxEmailWaiting + 3; ++i) StartEmailSender(Message(false));
    // Lines with `what`, a repeat held back by the log counted as its number.
    const auto count = [this](const std::string& what) {
        plat::FlushLogRepeats();
        std::istringstream lines(ErrorFile());
        std::size_t n = 0;
        bool last = false;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("Предыдущая строка повторена ещё ");
            if (at != std::string::npos) {
                if (last) n += std::stoul(line.substr(at + std::string("Предыдущая строка повторена ещё ").size()));
                continue;
            }
            last = line.find(what) != std::string::npos;
            n += last;
        }
        return n;
    };
    EXPECT_EQ(count("очередь писем переполнена"), 3u);
    WaitEmailSenders(std::chrono::milliseconds(200));
    ::close(silent);
    EXPECT_EQ(count("сервер остановлен"), kMaxEmailWaiting);
    EXPECT_EQ(count(" Ошибка отправки E-mail "), kMaxEmailSenders + kMaxEmailWaiting + 3);

    fs::remove(home_ / "Email_chief_example_org.txt");
    StartServer("");
    for (int i = 0; i < 20; ++i) StartEmailSender(Message(false));
    EXPECT_TRUE(peers::WaitUntil([&] { return Arrived(20); }));
    WaitEmailSenders();
    EXPECT_FALSE(fs::exists(home_ / "Email_chief_example_org.txt")) << ErrorFile();
}

TEST(EmailTest, ErrorFileNamesStayInTheHomeFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"chief@example.org", "Email_chief_example_org.txt"},
        {"ivan.petrov@mail.ru", "Email_ivan_petrov_mail.ru.txt"},
        {"a@b.ru, c@d.ru", "Email_a_b_ru__c@d.ru.txt"},
        {"../../etc/passwd", "Email__._.._etc_passwd.txt"},
        {"..", "Email__..txt"},
        {"", "Email_.txt"},
        {"иван@почта.рф", "Email_иван_почта_рф.txt"},
    };
    for (const auto& [recipients, name] : cases) EXPECT_EQ(Email_error_file_name(recipients), name) << recipients;
    EXPECT_EQ(Email_error_file_name(std::string(300, 'a')).size(), std::string("Email_.txt").size() + 100);
}

TEST(EmailTest, ServerAddressKeepsPort25ForNoPort) {
    TEmailMessage m;
    m.smtp_server_t = "mail.example.org";
    const std::pair<std::int32_t, const char*> cases[] = {{0, ":25"}, {-1, ":25"}, {465, ":465"}, {2525, ":2525"}};
    for (const auto& [port, tail] : cases) {
        m.smtp_port_t = port;
        EXPECT_EQ(Email_server_url(m, false), std::string("smtp://mail.example.org") + tail) << port;
        EXPECT_EQ(Email_server_url(m, true), std::string("smtps://mail.example.org") + tail) << port;
    }
}

TEST(EmailTest, RecipientsAreBareAddresses) {
    EXPECT_EQ(Email_recipients(" a@b.ru,Иван <c@d.ru>,, e@f.ru\r\nBcc: x@y.ru "),
              (std::vector<std::string>{"a@b.ru", "c@d.ru", "e@f.ruBcc: x@y.ru"}));
}

}  // namespace
}  // namespace tarvik::core
