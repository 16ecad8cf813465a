// An independent IEC 60870-5-101 controlled station for tests, written from IEC 60870-5-1 (FT1.2
// frames), -2 (unbalanced link procedures) and -101 (application layer); it shares no code with
// the system's own IEC 101 code. One object serves one line (a pseudo-terminal or a loopback TCP
// connection) for one or more stations, each with its own link address. It answers every request
// of the controlling station the way the standard asks, keeps class 1 (events, command
// confirmations) apart from class 2 (interrogation answers) and signals waiting class 1 data by
// ACD, repeats its last answer to a request with an unchanged FCB, and prints every frame it
// receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::peers {

class TIec101Station {
  public:
    using Bytes = std::vector<std::uint8_t>;
    struct TSizes {
        int link = 1;    // link address: 1 or 2 octets
        int cause = 1;   // cause of transmission: 1, or 2 with the originator address
        int common = 1;  // common address of ASDU: 1 or 2
        int object = 2;  // information object address: 1, 2 or 3
    };

    explicit TIec101Station(TSizes sizes);
    ~TIec101Station();
    TIec101Station(const TIec101Station&) = delete;
    TIec101Station& operator=(const TIec101Station&) = delete;

    // A station at link address `link` with common address `common`.
    void AddStation(int link, int common);
    // A point answered to an interrogation with cause 20: type 1, 3, 7, 9, 11, 13, 20, 30, 31 or
    // 36, its information element (value and quality; the time tag too for 30, 31 and 36).
    void AddPoint(int link, std::uint8_t type, int address, const Bytes& element);
    // An integrated total (type 15: 4 octets of count, 1 of sequence) for counter interrogation.
    void AddCounter(int link, int address, const Bytes& element);
    // An event (cause 3) waiting in class 1.
    void PushEvent(int link, std::uint8_t type, int address, const Bytes& element);
    // Commands for this object address are refused (negative confirmation).
    void RefuseCommands(int link, int address);
    // E5h in place of the fixed ACK and "no data" answers where the standard allows it.
    void UseSingleCharacter(bool on) { singleChar_ = on; }
    // Also sends the end of initialisation (class 1) after a reset of the link.
    void SendEndOfInit(bool on) { endOfInit_ = on; }
    // A silent station answers nothing.
    void SetSilent(bool on) { silent_ = on; }

    // Serves `fd` (a pseudo-terminal master or a connected socket) on a thread of its own until
    // Stop; the object does not close it.
    void Serve(int fd);
    // Listens on 127.0.0.1:`port` and serves the first connection (closed at Stop).
    void ServeTcp(int port);
    void Stop();

    // The frames received (each whole frame, also those for other addresses), and the command
    // ASDUs executed (type, object address, command octet).
    std::vector<Bytes> Received() const;
    struct TExecuted {
        std::uint8_t type;
        int address;
        std::uint8_t command;
    };
    std::vector<TExecuted> Executed() const;
    int ResetCount() const;

  private:
    struct TLink {
        int common = 0;
        bool fcbKnown = false;
        bool fcb = false;
        Bytes lastAnswer;
        std::deque<Bytes> class1, class2;  // ASDUs
        struct TPoint {
            std::uint8_t type;
            int address;
            Bytes element;
        };
        std::vector<TPoint> points, counters;
        std::vector<int> refused;
    };

    void Run(int fd, int listenFd);
    void Take(const Bytes& frame, int fd);
    Bytes Answer(TLink& link, int address, std::uint8_t control, const Bytes& asdu);
    void Application(TLink& link, const Bytes& asdu);
    Bytes Asdu(const TLink& link, std::uint8_t type, std::uint8_t vsq, std::uint8_t cause) const;
    void PutAddress(Bytes& b, int value, int size) const;
    Bytes Fixed(int address, std::uint8_t control) const;
    Bytes Variable(int address, std::uint8_t control, const Bytes& asdu) const;
    void Print(const char* what, const Bytes& frame) const;

    TSizes sizes_;
    std::atomic<bool> singleChar_{false}, endOfInit_{false}, silent_{false}, stop_{false};
    mutable std::mutex lock_;
    std::map<int, TLink> links_;
    std::vector<Bytes> received_;
    std::vector<TExecuted> executed_;
    int resets_ = 0;
    Bytes input_;
    std::thread thread_;
};

}  // namespace tarvik::peers
