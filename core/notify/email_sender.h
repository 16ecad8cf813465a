// The e-mail threads: every message of the scripts' SendEmail is sent by a thread of its own
// through an SMTP server (libcurl), as HTML, with the subject and names in UTF-8. With TLS the
// server's certificate is checked (TLS 1.2 at least), against the system's authorities or the
// file that cnf.ini [Email] ca_file names; on ports 25 and 587 the session switches to TLS
// (STARTTLS) before the login, on any other port TLS begins with the first byte (STARTTLS when
// the server greets in plain text there). A failure is written to the recipient's error file
// in the home folder; there is no retry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace tarvik::core {

struct TEmailMessage {
    std::string smtp_server_t;
    std::int32_t smtp_port_t = 0;          // 0 or less: 25
    std::string Real_From_AddressEmail_t;  // login name
    std::string password_t;
    std::string From_Address_t, From_Name_t;
    std::string Recipient_EMailAddress_t;  // addresses separated by commas
    std::string Message_Subject_t, Body_Text_t;  // the body is HTML
    bool SSL_use_t = false;
};

// Where the certificate of an SMTP server with TLS is checked against.
struct TEmailTls {
    std::filesystem::path caFile;  // empty: the system's certificate authorities
};

// The TLS settings of cnf.ini: [Email] ca_file, a path below the home folder or absolute.
TEmailTls Email_tls_settings();

// The recipients' addresses of a comma-separated list ("a@x.ru, Имя <b@y.ru>"): blanks trimmed,
// the part in angle brackets taken, control characters removed, empty entries left out.
std::vector<std::string> Email_recipients(const std::string& list);

// The error file of a recipient text: "Email_" + R + ".txt", R being the text with its first "@"
// and its first "." replaced by "_", and every character that a file name in the home folder
// cannot safely hold replaced by "_", at most 100 characters.
std::string Email_error_file_name(const std::string& recipients);

// The message as it goes to the server: headers (From, To, Subject, Date, Message-ID, MIME) and
// the HTML body in base64, lines ending CR LF.
std::string Email_message_text(const TEmailMessage& m, std::time_t now);

// The server's address for libcurl: smtps:// (TLS from the first byte) or smtp://, the host and
// the port (25 when smtp_port_t is 0 or less).
std::string Email_server_url(const TEmailMessage& m, bool implicitTls);

// Sends one message and waits for the server's answer; empty when it was accepted, otherwise
// the reason. The whole exchange is bounded in time, and ends early once `cancelled` answers true.
std::string Send_email(const TEmailMessage& m, const TEmailTls& tls, const std::function<bool()>& cancelled = {});

class TSend_email_in_thread final : public plat::TThread {
  public:
    TSend_email_in_thread(TEmailMessage message, TEmailTls tls);
    ~TSend_email_in_thread() override;
    const TEmailMessage& Message() const { return message_; }

  protected:
    void Execute() override;

  private:
    TEmailMessage message_;
    TEmailTls tls_;

    friend struct TEmailSenderSlots;
    bool done_ = false;  // its message is done; set under the senders' lock
};

// At most kMaxEmailSenders e-mail threads send at once; further messages wait, at most
// kMaxEmailWaiting of them, and each thread that is done starts the next. A message that finds
// the queue full is not sent: that is written to the recipient's error file.
inline constexpr std::size_t kMaxEmailSenders = 8;
inline constexpr std::size_t kMaxEmailWaiting = 100;
// Starts one e-mail thread or queues the message (the script library's StartEmailSender); the
// threads that ended are released here too.
void StartEmailSender(const TEmailMessage& message);
// At stop: the messages still waiting are not sent (each gets its line in the error file); gives
// the e-mail threads still sending `grace` to finish, then ends their exchanges
// (each such message gets its line in the error file) and waits for them, so the stop of the
// server is not held for the full time an exchange may take.
constexpr std::chrono::milliseconds kEmailStopGrace{10000};
void WaitEmailSenders(std::chrono::milliseconds grace = kEmailStopGrace);

}  // namespace tarvik::core
