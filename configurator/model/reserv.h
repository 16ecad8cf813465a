// Server redundancy in the configurator: the settings of reserv.ini and the main computer's side
// of the link to the reserve, without its socket. The reserve asks for the oscillogram folder's
// file lists and files, pushes files into it, sends writes for slots of the test poll and checks
// the link; the main side answers and passes on the test poll's value-change lines. The bytes a
// connection brought go to Receive; the 500 ms step says what to send to every connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::modbus {
struct TModbusTables;
}

namespace tarvik::conf {

struct TReservSettings {
    bool Use_Reserv = false;
    std::int32_t Role_reserv = 0;
    std::string IP_adr_Osn_komp = "127.0.0.1";
    std::string IP_adr_Reserv_komp;  // empty: no reserve is trusted until one is set
    std::int32_t IP_Port_Osn_komp = 4000;
    std::int32_t Timeout_razriv_svyazi = 30;
    std::int32_t Timeout_reaktivacii = 30;
    bool Sync_oscill_sepam = false;
    std::int32_t MAX_SEND_BUFF = 15000;
};

// reserv.ini of `home`, section "reserv"; defaults for missing keys. The save writes every key
// and throws when the file cannot be written. Both hand the switches to the poll engine.
TReservSettings Load_reserv_ini(const std::filesystem::path& home, modbus::TModbusTables& t);
void Save_reserv_ini(const std::filesystem::path& home, const TReservSettings& s, modbus::TModbusTables& t);

// A name the partner gives for a file of the oscillogram folder: only a plain file name.
bool Plain_file_name(std::string_view name);

class TReservLink {
  public:
    using TClock = std::chrono::steady_clock;
    // A write for a slot of the test poll; the folder of the oscillograms; the folder of the log
    // and the exchange-log switch, asked at every event (the engineer may turn it at any time).
    using TWrite = std::function<void(std::int32_t slot, double value)>;
    using TLogOn = std::function<bool()>;
    TReservLink(TReservSettings settings, std::filesystem::path sepamFolder, TWrite write,
                std::filesystem::path logFolder = {}, TLogOn logOn = {});

    void SetSettings(const TReservSettings& s) { s_ = s; }
    void SetFolder(const std::filesystem::path& sepamFolder) { folder_ = sepamFolder; }
    // The number of partners connected now (for the log of a queued file).
    void SetConnectionCount(std::function<int()> count) { connections_ = std::move(count); }
    const TReservSettings& Settings() const { return s_; }

    // One read of a connection from `remote` (its address as text), at most kMaxRead bytes.
    // Returns what has to go out at once (the answer to a check), sent to every connection.
    std::optional<std::string> Receive(std::string_view bytes, const std::string& remote);
    // The redundancy step: what to send to every connection now (empty: nothing). `text` is the
    // test poll's redundancy text.
    std::string Step(const std::string& text);

    TClock::time_point LastCommand() const { return lastCommand_; }
    static constexpr std::size_t kMaxRead = 1000000;

  private:
    void Log(const std::string& text) const;
    void TakeFileBytes(std::string_view bytes);
    void SaveFile();
    void WriteLines(const std::string& text);
    std::string FileList(bool dated) const;
    void QueueFile(const std::filesystem::path& path);
    bool SentFileLately() const;

    TReservSettings s_;
    std::filesystem::path folder_;
    TWrite write_;
    std::filesystem::path logFolder_;
    TLogOn logOn_;
    std::function<int()> connections_;
    // Requests of the partner, served by the next step.
    bool wantList_ = false, wantDated_ = false, wantFile_ = false;
    std::string fileName_;
    std::string pending_;  // file bytes to send, MAX_SEND_BUFF per step
    std::optional<TClock::time_point> lastFileSend_;
    TClock::time_point lastCommand_{};
    // A file pushed by the partner.
    bool receiving_ = false;
    TClock::time_point receiveStart_{};
    std::string incoming_;
};

}  // namespace tarvik::conf
