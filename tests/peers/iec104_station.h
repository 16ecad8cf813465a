// A small IEC 60870-5-104 controlled station for tests, written from the standard and sharing no
// code with the server's IEC library (it uses only the ASDU codec of the peer master). It listens
// for a controlling station or connects out to one, serves one connection at a time on its own
// thread, and:
//   - confirms STARTDT (or, on demand, never does), STOPDT and TESTFR; sends TESTFR act on demand;
//   - answers a station interrogation with its confirmation, the points with cause 20 and the
//     termination; a counter interrogation with its counters (cause 37); a clock synchronisation
//     with its confirmation;
//   - confirms or refuses single and double commands, select and execute;
//   - acknowledges I frames with an S frame after w frames or when idle, and sends no more than k
//     unacknowledged I frames;
//   - prints every frame it receives (one line to standard error) and keeps the lines.
// Points are single points (M_SP_NA_1 / M_SP_TB_1), double points (M_DP_NA_1 / M_DP_TB_1) and
// measured short floats (M_ME_NC_1 / M_ME_TF_1), each with its quality and with or without a
// CP56Time2a time tag. Address sizes are those of IEC 60870-5-104: cause 2 octets, common
// address 2, object address 3.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/iec104_master.h"

namespace tarvik::peers {

struct TIec104Point {
    enum class TKind { Single, Double, Float };
    TKind kind = TKind::Single;
    std::uint32_t address = 0;
    double value = 0;      // single: 0/1; double: the DPI 0..3; float: the value
    int quality = 0;       // the quality bits (IV 0x80, NT 0x40, SB 0x20, BL 0x10; OV 0x01 for floats)
    bool timeTag = false;  // sent with CP56Time2a (types 30, 31, 36)
};

// A clock synchronisation as the station received it.
struct TIec104ClockSync {
    TIec104Time time;                             // the time the command carried
    std::chrono::system_clock::time_point local;  // when the station received it
};

class TIec104Station {
  public:
    struct TOptions {
        int commonAddress = 1;
        int k = 12;
        int w = 8;
    };

    // Listens on address:port (port 0: a free one); throws std::runtime_error when it cannot.
    static std::unique_ptr<TIec104Station> Listen(const std::string& address, int port, TOptions options);
    // Connects out to host:port from the local address `from` (a controlling station that
    // listens); throws std::runtime_error when it cannot connect within timeoutMs.
    static std::unique_ptr<TIec104Station> Connect(const std::string& host, int port, const std::string& from,
                                                   TOptions options, int timeoutMs = 5000);
    ~TIec104Station();
    TIec104Station(const TIec104Station&) = delete;
    TIec104Station& operator=(const TIec104Station&) = delete;

    int Port() const { return port_; }  // the listening port, 0 when connected out

    // The points served, in interrogation order; counters (M_IT_NA_1) by address.
    void SetPoints(std::vector<TIec104Point> points);
    void SetCounters(std::vector<std::pair<std::uint32_t, std::int32_t>> counters);
    // Changes a point and sends it spontaneously (cause 3) when data transfer runs.
    void Change(std::uint32_t address, double value, int quality);

    // Behaviour on demand.
    void SetConfirmStartDt(bool on) { confirmStartDt_ = on; }
    void SetRefuseCommands(bool on) { refuseCommands_ = on; }
    void SetAcknowledge(bool on) { acknowledge_ = on; }
    void SendTestFrAct();
    void SendAsdu(std::span<const std::uint8_t> asdu);   // in an I frame, when data transfer runs
    void SendRaw(std::span<const std::uint8_t> bytes);   // as they are
    // Closes the current connection (a listening station keeps listening).
    void Drop();

    // What the station saw.
    bool Connected() const { return fd_.load() >= 0; }
    bool DataTransfer() const { return started_.load(); }
    int Connections() const { return connections_.load(); }
    int StartDtActs() const { return startDtActs_.load(); }
    int TestFrActs() const { return testFrActs_.load(); }
    int TestFrCons() const { return testFrCons_.load(); }
    int ReceivedSFrames() const { return sFrames_.load(); }
    int LastAcknowledged() const { return lastNr_.load(); }  // N(R) last received, -1: none
    int ReceivedIFrames() const { return iFrames_.load(); }
    int SentIFrames() const { return sent_.load(); }
    std::vector<int> Interrogations() const;       // the QOI of each station interrogation
    std::vector<int> CounterInterrogations() const;  // the QCC of each counter interrogation
    std::vector<TIec104ClockSync> ClockSyncs() const;
    std::vector<TIec104Asdu> Commands() const;     // single and double commands, in order
    std::vector<std::string> Lines() const;        // every received frame as printed
    std::string Error() const;                     // the first breach of the standard seen

  private:
    explicit TIec104Station(TOptions options) : options_(options) {}
    void Run();
    void Serve(int fd);
    void Close();
    void HandleFrame(std::span<const std::uint8_t> frame);
    void HandleAsdu(const TIec104Asdu& asdu);
    void Queue(std::vector<std::uint8_t> asdu);
    void Flush();
    void SendU(std::uint8_t control);
    void SendS();
    void Write(std::span<const std::uint8_t> bytes);
    void Print(const std::string& line);
    void Fail(const std::string& why);
    std::vector<std::vector<std::uint8_t>> PointAsdus(int cause) const;

    TOptions options_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex lock_;  // everything below
    std::vector<TIec104Point> points_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> counters_;
    std::deque<std::vector<std::uint8_t>> outgoing_;  // ASDUs waiting for the window
    std::vector<std::uint8_t> input_;
    int vs_ = 0, vr_ = 0, ackedByPeer_ = 0, unacknowledged_ = 0;
    std::chrono::steady_clock::time_point lastReceived_;
    std::vector<int> interrogations_, counterInterrogations_;
    std::vector<TIec104ClockSync> clockSyncs_;
    std::vector<TIec104Asdu> commands_;
    std::vector<std::string> lines_;
    std::string error_;

    std::atomic<bool> confirmStartDt_{true}, refuseCommands_{false}, acknowledge_{true};
    std::atomic<bool> started_{false};
    std::atomic<int> connections_{0}, startDtActs_{0}, testFrActs_{0}, testFrCons_{0}, sFrames_{0},
        lastNr_{-1}, iFrames_{0}, sent_{0};
};

}  // namespace tarvik::peers
