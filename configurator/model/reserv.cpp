#include "configurator/model/reserv.h"

#include <algorithm>
#include <fstream>

#include "modbus/model.h"
#include "platform/inifile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {

namespace {

namespace fs = std::filesystem;
constexpr const char* kSection = "reserv";
constexpr std::size_t kMaxIncoming = 1000000;  // bytes of a pushed file
constexpr std::size_t kMaxOutgoing = 9000009;  // bytes waiting to go out
constexpr std::uintmax_t kMaxFileToSend = 4000001;
constexpr std::size_t kMaxDated = 49998;
constexpr std::int32_t kMaxSlot = 15000;
constexpr auto kQuietAfterFile = std::chrono::seconds(50);
constexpr auto kMaxReception = std::chrono::seconds(50);
constexpr std::string_view kEnd = "!END!";

void Publish(const TReservSettings& s, modbus::TModbusTables& t) {
    t.Use_Reserv = s.Use_Reserv;
    t.Role_reserv = s.Role_reserv;
    t.Timeout_reaktivacii = s.Timeout_reaktivacii;
}

}  // namespace

TReservSettings Load_reserv_ini(const fs::path& home, modbus::TModbusTables& t) {
    plat::TIniFile ini(home / "reserv.ini");
    TReservSettings s;
    s.Use_Reserv = ini.ReadBool(kSection, "Use_Reserv", s.Use_Reserv);
    s.Role_reserv = ini.ReadInteger(kSection, "Role_reserv", s.Role_reserv);
    s.IP_adr_Osn_komp = ini.ReadString(kSection, "IP_adr_Osn_komp", s.IP_adr_Osn_komp);
    s.IP_adr_Reserv_komp = ini.ReadString(kSection, "IP_adr_Reserv_komp", s.IP_adr_Reserv_komp);
    s.IP_Port_Osn_komp = ini.ReadInteger(kSection, "IP_Port_Osn_komp", s.IP_Port_Osn_komp);
    s.Timeout_razriv_svyazi = ini.ReadInteger(kSection, "Timeout_razriv_svyazi", s.Timeout_razriv_svyazi);
    s.Timeout_reaktivacii = ini.ReadInteger(kSection, "Timeout_reaktivacii", s.Timeout_reaktivacii);
    s.Sync_oscill_sepam = ini.ReadBool(kSection, "Sync_oscill_sepam", s.Sync_oscill_sepam);
    s.MAX_SEND_BUFF = ini.ReadInteger(kSection, "MAX_SEND_BUFF", s.MAX_SEND_BUFF);
    Publish(s, t);
    return s;
}

void Save_reserv_ini(const fs::path& home, const TReservSettings& s, modbus::TModbusTables& t) {
    plat::TIniFile ini(home / "reserv.ini");
    ini.WriteInteger(kSection, "MAX_SEND_BUFF", s.MAX_SEND_BUFF);
    ini.WriteBool(kSection, "Sync_oscill_sepam", s.Sync_oscill_sepam);
    ini.WriteBool(kSection, "Use_Reserv", s.Use_Reserv);
    ini.WriteInteger(kSection, "Role_reserv", s.Role_reserv);
    ini.WriteString(kSection, "IP_adr_Osn_komp", s.IP_adr_Osn_komp);
    ini.WriteString(kSection, "IP_adr_Reserv_komp", s.IP_adr_Reserv_komp);
    ini.WriteInteger(kSection, "IP_Port_Osn_komp", s.IP_Port_Osn_komp);
    ini.WriteInteger(kSection, "Timeout_razriv_svyazi", s.Timeout_razriv_svyazi);
    ini.WriteInteger(kSection, "Timeout_reaktivacii", s.Timeout_reaktivacii);
    Publish(s, t);
}

bool Plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

TReservLink::TReservLink(TReservSettings settings, fs::path sepamFolder, TWrite write, fs::path logFolder, TLogOn logOn)
    : s_(std::move(settings)), folder_(std::move(sepamFolder)), write_(std::move(write)),
      logFolder_(std::move(logFolder)), logOn_(std::move(logOn)) {}

void TReservLink::Log(const std::string& text) const {
    if (!logOn_ || !logOn_()) return;
    rtl::AppendTextLine(logFolder_ / "reserv_osn.txt", rtl::TimeToStr(rtl::Now()) + text);
}

std::optional<std::string> TReservLink::Receive(std::string_view bytes, const std::string& remote) {
    if (bytes.size() > kMaxRead) bytes = bytes.substr(0, kMaxRead);
    // Only the reserve may push files and write: a stranger's bytes change nothing.
    const bool fromReserve = !s_.IP_adr_Reserv_komp.empty() && remote == s_.IP_adr_Reserv_komp;
    if (!bytes.empty() && bytes.front() == '!') {
        if (!fromReserve) return std::nullopt;
        receiving_ = true;
        receiveStart_ = TClock::now();
        incoming_.clear();
        Log(" найден 1-й !  ");
    }
    if (receiving_) {
        if (!fromReserve) return std::nullopt;
        if (TClock::now() - receiveStart_ > kMaxReception) {  // a cut stream is dropped
            receiving_ = false;
            incoming_.clear();
            return std::nullopt;
        }
        if (!bytes.empty()) Log(" stt " + std::string(bytes));
        TakeFileBytes(bytes);
        return std::nullopt;
    }
    incoming_.clear();
    if (bytes.empty()) return std::nullopt;
    const std::string text(bytes);
    lastCommand_ = TClock::now();
    std::optional<std::string> answer;
    if (text[0] == 'f') wantList_ = true;
    if (text[0] == 'd') wantDated_ = true;
    if (text.size() > 5 && text.starts_with("#GET#")) {
        std::string name = text.substr(5);
        std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
        Log(" #GET# " + name);
        if (Plain_file_name(name)) {
            fileName_ = name;
            wantFile_ = true;
        }
    }
    if (text[0] == 'c') {
        const std::string out = Step("c->\r\n");
        if (!out.empty()) answer = out;
    }
    if (text[0] == 't' && fromReserve) WriteLines(text);
    return answer;
}

void TReservLink::TakeFileBytes(std::string_view bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (incoming_.size() >= kMaxIncoming) {  // more than a file may hold: the whole push is dropped
            receiving_ = false;
            incoming_.clear();
            return;
        }
        incoming_.push_back(bytes[k]);
        if (incoming_.size() > 10 && std::string_view(incoming_).ends_with(kEnd)) {
            Log(" принят конец файла ");
            SaveFile();
            Log(" файл сохранен ");
            receiving_ = false;
            incoming_.clear();
            return;
        }
    }
    Log(" -- " + std::to_string(incoming_.size()));
}

void TReservLink::SaveFile() {
    const std::string& f = incoming_;
    if (f[0] != '!' && f[1] != '!') return Log(" неправильное начало файла ");
    // The name ends at the first "!!" whose second "!" lies at offset 7 or later.
    std::size_t pair = std::string::npos;
    for (std::size_t k = 6; k + 1 < f.size() - kEnd.size() + 1; ++k)
        if (f[k] == '!' && f[k + 1] == '!') {
            pair = k;
            break;
        }
    if (pair == std::string::npos) return;
    const std::string name = f.substr(2, pair - 2);
    Log(" filename_t " + name);
    if (!Plain_file_name(name) || folder_.empty()) return;
    const std::size_t from = pair + 2, to = f.size() - kEnd.size();
    rtl::WriteFileAtomic(folder_ / name, std::string_view(f).substr(from, to > from ? to - from : 0));
}

void TReservLink::WriteLines(const std::string& text) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) return;  // a rest without CR LF is not used
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.size() < 5) continue;
        const std::string body = line.substr(2);
        const std::size_t comma = body.find(',');
        const std::int32_t slot = rtl::StrToIntDef(body.substr(0, comma), 0);
        if (slot < 1) continue;
        if (slot > kMaxSlot) return;
        const double value = comma == std::string::npos ? 0 : rtl::StrToFloatDef(body.substr(comma + 1), 0);
        write_(slot, value);
    }
}

std::string TReservLink::FileList(bool dated) const {
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code ec;
    if (!folder_.empty())
        for (const auto& e : fs::directory_iterator(folder_, ec)) {
            if (!e.is_regular_file(ec)) continue;
            if ((e.status(ec).permissions() & fs::perms::owner_write) == fs::perms::none) continue;  // read-only
            files.emplace_back(e.last_write_time(ec), e.path().filename().string());
            if (dated && files.size() >= kMaxDated) break;
        }
    std::size_t first = 0;
    if (dated) {
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::size_t k = static_cast<std::size_t>(std::max(0, s_.MAX_SEND_BUFF / 30));
        first = files.size() > k + 1 ? files.size() - k - 1 : 0;
    }
    std::string out = "#FILESBEGIN#\r\n";
    for (std::size_t i = first; i < files.size(); ++i) out += files[i].second + "\r\n";
    return out + "#FILESEND#\r\n";
}

void TReservLink::QueueFile(const fs::path& path) {
    pending_.clear();  // the rest of an earlier file is not sent
    std::string bytes;
    if (!rtl::ReadFileBounded(path, bytes, kMaxFileToSend)) return;
    std::string block = "#" + path.filename().string() + "^" + std::to_string(bytes.size()) + "#\r\n" + bytes + "#END#";
    if (block.size() > kMaxOutgoing) return;
    pending_ = std::move(block);
    // Nothing is sent here: the step sends the buffer to every partner.
    const int count = connections_ ? connections_() : 0;
    const std::string n = std::to_string(count);
    for (int k = 0; k < count; ++k) {
        Log(" begin SendText #NEWFILE# " + n);
        Log(" end SendText #NEWFILE# " + n);
    }
    Log(" ActiveConnections " + n);
    Log(" SendStream " + fileName_ + " " + n);
}

bool TReservLink::SentFileLately() const {
    return lastFileSend_ && TClock::now() - *lastFileSend_ <= kQuietAfterFile;
}

std::string TReservLink::Step(const std::string& text) {
    std::string out;
    if (wantFile_) {
        Log(" Must_send_to_reserv_ONE_file " + fileName_);
        wantFile_ = false;
        std::error_code ec;
        if (!folder_.empty() && fs::is_regular_file(folder_ / fileName_, ec)) QueueFile(folder_ / fileName_);
    }
    if (wantList_) {
        out = FileList(false);
        wantList_ = false;
    } else if (wantDated_) {
        out = FileList(true);
        wantDated_ = false;
    }
    if (out.empty()) out = text;
    if (!pending_.empty()) {
        const std::size_t n = std::min(pending_.size(), static_cast<std::size_t>(std::max(1, s_.MAX_SEND_BUFF)));
        std::string chunk = pending_.substr(0, n);
        pending_.erase(0, n);
        lastFileSend_ = TClock::now();
        return chunk;
    }
    if (SentFileLately()) return {};
    return out;
}

}  // namespace tarvik::conf
