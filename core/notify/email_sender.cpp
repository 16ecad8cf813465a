#include "core/notify/email_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/base/folder_path.h"
#include "core/notify/curl_tools.h"
#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/logfile.h"
#include "platform/thread.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

constexpr std::int32_t kSmtpPort = 25;
constexpr std::int32_t kSubmissionPort = 587;  // plain greeting, then STARTTLS
constexpr long kConnectTimeoutS = 30;
constexpr long kTotalTimeoutS = 120;          // the whole exchange of one message
constexpr std::size_t kMaxErrorFileTail = 100;  // characters of the recipient text in the error file's name
constexpr std::size_t kEncodedWordBytes = 45;   // text bytes of one encoded word (60 base64 characters)
constexpr std::size_t kBodyLineChars = 76;

std::string Base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        const bool two = i + 1 < in.size();
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (two ? static_cast<unsigned char>(in[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A header text as RFC 2047 encoded words of UTF-8, cut at character boundaries and folded.
std::string EncodedWords(const std::string& text) {
    if (text.empty()) return {};
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kEncodedWordBytes);
        while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(std::string_view(text).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

std::string WithoutControls(const std::string& s) {
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= ' ' && c != 0x7F) out += c;
    return out;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// An address as given ("a@x.ru" or "Имя <a@x.ru>"), reduced to the address.
std::string BareAddress(const std::string& entry) {
    std::string a = WithoutControls(entry);
    const auto open = a.find('<');
    const auto close = a.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) a = a.substr(open + 1, close - open - 1);
    return Trim(a);
}

std::string RfcDate(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    localtime_r(&now, &tm);
    const long offset = tm.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

std::mutex gSendersMutex;
std::vector<std::unique_ptr<TSend_email_in_thread>> gSenders;  // under gSendersMutex
std::deque<TEmailMessage> gWaiting;                             // under gSendersMutex

void LogNotSent(const TEmailMessage& m, const std::string& why) {
    plat::AppendLogLine(Email_error_file_name(m.Recipient_EMailAddress_t),
                        rtl::DateTimeToStr(rtl::Now()) + " Ошибка отправки E-mail " + m.Recipient_EMailAddress_t + " : " + why);
}

// Under gSendersMutex.
void StartSender(const TEmailMessage& message) {
    auto thread = std::make_unique<TSend_email_in_thread>(message, Email_tls_settings());
    thread->Start();
    gSenders.push_back(std::move(thread));
}

}  // namespace

// Under gSendersMutex: the threads that still send. One that is done with its message but has
// not yet ended counts no more, so a message queued meanwhile is not left waiting.
struct TEmailSenderSlots {
    static std::size_t Busy() {
        std::erase_if(gSenders, [](const std::unique_ptr<TSend_email_in_thread>& t) { return t->Finished(); });
        return static_cast<std::size_t>(std::count_if(gSenders.begin(), gSenders.end(), [](const auto& t) { return !t->done_; }));
    }
    // Called by a thread whose message is done: the next waiting message takes its place.
    static void StartNextWaiting(TSend_email_in_thread* done) {
        std::lock_guard lock(gSendersMutex);
        done->done_ = true;
        if (gWaiting.empty() || Busy() >= kMaxEmailSenders) return;
        const TEmailMessage next = std::move(gWaiting.front());
        gWaiting.pop_front();
        StartSender(next);
    }
};

TEmailTls Email_tls_settings() {
    TEmailTls tls;
    plat::TIniFile ini(plat::HomePath("cnf.ini"));
    const std::string ca = ini.ReadString("Email", "ca_file", "");
    if (!ca.empty()) {
        const std::filesystem::path p(ca);
        tls.caFile = p.is_absolute() ? p : plat::HomeDir() / p;
    }
    return tls;
}

std::vector<std::string> Email_recipients(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string a = BareAddress(list.substr(start, comma - start));
        if (!a.empty()) out.push_back(a);
        start = comma + 1;
    }
    return out;
}

std::string Email_error_file_name(const std::string& recipients) {
    std::string r = recipients;
    if (const auto at = r.find('@'); at != std::string::npos) r[at] = '_';
    if (const auto dot = r.find('.'); dot != std::string::npos) r[dot] = '_';
    std::string safe;
    for (char c : r) {
        const auto u = static_cast<unsigned char>(c);
        safe += std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '@' || u >= 0x80 ? c : '_';
        if (safe.size() >= kMaxErrorFileTail) break;
    }
    // Cut inside a character: its bytes go.
    while (!safe.empty() && (static_cast<unsigned char>(safe.back()) & 0x80) != 0 &&
           rtl::Utf8ToUtf16(safe).find(u'\uFFFD') != std::u16string::npos)
        safe.pop_back();
    std::string name = "Email_" + safe + ".txt";
    return Is_plain_file_name(name) ? name : "Email_.txt";
}

std::string Email_message_text(const TEmailMessage& m, std::time_t now) {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex randomMutex;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(randomMutex);
        id = random();
    }
    const std::string from = BareAddress(m.From_Address_t.empty() ? m.Real_From_AddressEmail_t : m.From_Address_t);
    std::string to;
    for (const std::string& a : Email_recipients(m.Recipient_EMailAddress_t)) to += (to.empty() ? "" : ", ") + a;
    std::string text;
    text += "From: " + (m.From_Name_t.empty() ? std::string() : EncodedWords(m.From_Name_t) + " ") + "<" + from + ">\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + EncodedWords(m.Message_Subject_t) + "\r\n";
    text += "Date: " + RfcDate(now) + "\r\n";
    char mid[40];
    std::snprintf(mid, sizeof mid, "%016llx", static_cast<unsigned long long>(id));
    const auto at = from.find('@');
    text += std::string("Message-ID: <") + mid + "@" + (at == std::string::npos ? "tarvik" : from.substr(at + 1)) + ">\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/html; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string body = Base64(m.Body_Text_t);
    for (std::size_t i = 0; i < body.size(); i += kBodyLineChars) text += body.substr(i, kBodyLineChars) + "\r\n";
    return text;
}

std::string Email_server_url(const TEmailMessage& m, bool implicitTls) {
    const std::int32_t port = m.smtp_port_t > 0 ? m.smtp_port_t : kSmtpPort;
    return std::string(implicitTls ? "smtps://" : "smtp://") + m.smtp_server_t + ":" + std::to_string(port);
}

namespace {

// One SMTP session: TLS from the first byte (implicitTls), or plain switching to TLS before the
// login when `tls` is set (STARTTLS required), or plain.
int Cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(user);
    return (*cancelled)() ? 1 : 0;
}

CURLcode Perform(const TEmailMessage& m, const TEmailTls& tls, bool implicitTls, const std::vector<std::string>& recipients,
                 const std::function<bool()>& cancelled, std::string& why) {
    const std::string url = Email_server_url(m, implicitTls);
    const std::string message = Email_message_text(m, std::time(nullptr));
    const std::string from = "<" + BareAddress(m.From_Address_t.empty() ? m.Real_From_AddressEmail_t : m.From_Address_t) + ">";
    curl_slist* rcpt = nullptr;
    for (const std::string& a : recipients) rcpt = curl_slist_append(rcpt, ("<" + a + ">").c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptList(rcpt, curl_slist_free_all);
    TCurlUpload upload{message};
    char error[CURL_ERROR_SIZE] = {};
    // Created after what it points to, so its clean-up finds the buffers still there.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        why = "libcurl не запущен";
        return CURLE_FAILED_INIT;
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalTimeoutS);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (cancelled) {
        // Called about once a second in every phase of the exchange, so a stop is noticed.
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Cancelled);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancelled);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (!m.Real_From_AddressEmail_t.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m.Real_From_AddressEmail_t.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m.password_t.c_str());
    }
    if (m.SSL_use_t) {
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!tls.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, tls.caFile.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcptList.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, CurlReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return rc;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    if (code != 0) why += " (SMTP " + std::to_string(code) + ")";
    return rc;
}

}  // namespace

std::string Send_email(const TEmailMessage& m, const TEmailTls& tls, const std::function<bool()>& cancelled) {
    if (!PlainHost(m.smtp_server_t)) return "неверное имя SMTP-сервера \"" + rtl::OneLineText(m.smtp_server_t) + "\"";
    const std::vector<std::string> recipients = Email_recipients(m.Recipient_EMailAddress_t);
    if (recipients.empty()) return "не указан адрес получателя";
    InitCurlOnce();
    const std::int32_t port = m.smtp_port_t > 0 ? m.smtp_port_t : kSmtpPort;
    std::string why;
    // Ports 25 and 587 switch to TLS after the greeting; any other port is tried with TLS from
    // the first byte and, when the server greets in plain text there, with STARTTLS. Either way
    // nothing is sent before TLS is up and the certificate checked.
    const bool implicitTls = m.SSL_use_t && port != kSmtpPort && port != kSubmissionPort;
    CURLcode rc = Perform(m, tls, implicitTls, recipients, cancelled, why);
    if (implicitTls && rc == CURLE_SSL_CONNECT_ERROR && !(cancelled && cancelled())) {
        std::string starttls;
        rc = Perform(m, tls, false, recipients, cancelled, starttls);
        if (rc != CURLE_OK) why += "; STARTTLS: " + starttls;
    }
    return rc == CURLE_OK ? std::string() : why;
}

TSend_email_in_thread::TSend_email_in_thread(TEmailMessage message, TEmailTls tls)
    : message_(std::move(message)), tls_(std::move(tls)) {}

TSend_email_in_thread::~TSend_email_in_thread() {
    Terminate();
    WaitFor();
}

void TSend_email_in_thread::Execute() {
    plat::LowerCallingThreadPriority();
    const std::string error = Send_email(message_, tls_, [this] { return Terminated(); });
    if (!error.empty()) LogNotSent(message_, error);
    if (!Terminated()) TEmailSenderSlots::StartNextWaiting(this);
}

void StartEmailSender(const TEmailMessage& message) {
    std::lock_guard lock(gSendersMutex);
    if (TEmailSenderSlots::Busy() < kMaxEmailSenders) {
        StartSender(message);
    } else if (gWaiting.size() < kMaxEmailWaiting) {
        gWaiting.push_back(message);
    } else {
        LogNotSent(message, "очередь писем переполнена, письмо не отправлено");
    }
}

void WaitEmailSenders(std::chrono::milliseconds grace) {
    std::vector<std::unique_ptr<TSend_email_in_thread>> running;
    std::deque<TEmailMessage> waiting;
    {
        std::lock_guard lock(gSendersMutex);
        running.swap(gSenders);
        waiting.swap(gWaiting);
    }
    for (const TEmailMessage& m : waiting) LogNotSent(m, "сервер остановлен, письмо не отправлено");
    const auto until = std::chrono::steady_clock::now() + grace;
    auto sending = [&] {
        return std::any_of(running.begin(), running.end(), [](const auto& t) { return !t->Finished(); });
    };
    while (sending() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& t : running) t->Terminate();  // an exchange still going ends within about a second
    running.clear();  // each destructor waits for its thread
}

}  // namespace tarvik::core
