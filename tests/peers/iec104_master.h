// A small IEC 60870-5-104 controlling station for tests, written from the standard and sharing
// no code with the server's IEC library: it connects to a controlled station on loopback, starts
// data transfer, interrogates, receives and decodes ASDUs (acknowledging I frames with S frames
// after w frames or when it waits idle), answers TESTFR, and sends single, double and set-point
// commands with select and execute.
//
// Address sizes are those of IEC 60870-5-104: cause of transmission 2 octets (the second the
// originator address), common address 2, information object address 3.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvik::peers {

// A time tag: CP56Time2a (7 octets) or CP24Time2a (3 octets: milliseconds and minutes only).
struct TIec104Time {
    int milliseconds = 0;                                                 // within the minute
    int minute = 0, hour = 0, day = 0, weekDay = 0, month = 0, year = 0;  // year 0..99
    bool invalid = false, summer = false;
};

struct TIec104Object {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> element;  // the element's octets, without address and time tag
    // The element's value: the state of a point or command, a normalised value as a fraction
    // (-1..1), a scaled value, a short float, a counter reading, a bit string, a step position,
    // the qualifier of a system command.
    double value = 0;
    int quality = -1;     // quality descriptor (QDS, the quality bits of SIQ/DIQ, the counter's
                          // sequence octet) or the qualifier of a command (QOS); -1: none
    bool select = false;  // S/E bit of a command
    std::optional<TIec104Time> time;
};

struct TIec104Asdu {
    int type = 0;
    bool sequence = false;  // SQ
    int count = 0;          // number of objects
    int cause = 0;          // cause of transmission without the test and negative bits
    bool negative = false;
    bool test = false;
    int originator = 0;
    int commonAddress = 0;
    std::vector<TIec104Object> objects;  // empty for a type the master does not know
    std::vector<std::uint8_t> bytes;     // the whole ASDU
};

// The octets of an element and of its time tag for the types of the standard the master knows;
// false for other types.
bool Iec104ElementSize(int type, int& element, int& timeTag);
// Decodes an ASDU; false when its length does not match its count and type (objects stay empty
// for an unknown type, which is no error).
bool DecodeIec104Asdu(std::span<const std::uint8_t> bytes, TIec104Asdu& asdu);
// Builds an ASDU of one object.
std::vector<std::uint8_t> EncodeIec104Asdu(int type, int cause, int commonAddress, std::uint32_t address,
                                           std::span<const std::uint8_t> element);

class TIec104Master {
  public:
    // Connects to host:port within timeoutMs; throws std::runtime_error when it cannot.
    TIec104Master(const std::string& host, int port, int timeoutMs = 5000);
    // Takes over a connected socket (a station that connected to a listening master).
    struct TAccepted {
        int fd;
    };
    explicit TIec104Master(TAccepted accepted);
    ~TIec104Master();
    TIec104Master(const TIec104Master&) = delete;
    TIec104Master& operator=(const TIec104Master&) = delete;

    // STARTDT, STOPDT and TESTFR activations, each true when confirmed in time.
    bool StartDt(int timeoutMs = 5000);
    bool StopDt(int timeoutMs = 5000);
    bool TestFr(int timeoutMs = 5000);

    // Station interrogation (C_IC_NA_1, QOI 20): every ASDU received up to and including the
    // activation termination; the last is not the termination when it did not come in time.
    std::vector<TIec104Asdu> Interrogate(int commonAddress, int timeoutMs = 10000);

    enum class TCommand { Single, Double, SetpointNormalized, SetpointScaled, SetpointFloat };
    // One command object: a single command (value 0/1), a double command (value 0 off, 1 on:
    // DCS 1 and 2), a set-point (normalised: -1..1; scaled: an integer; short float). Qualifier
    // 0; S/E set for select. The answer for that type and address: the confirmation (cause 7) or a
    // negative answer (P/N set; causes 44 to 47 tell what was unknown); nothing when none came in
    // time.
    std::optional<TIec104Asdu> Command(TCommand kind, int commonAddress, std::uint32_t address, double value,
                                       bool select, int timeoutMs = 5000);
    // Select, then execute when the select was confirmed positively: both confirmations.
    std::vector<TIec104Asdu> SelectAndExecute(TCommand kind, int commonAddress, std::uint32_t address,
                                              double value, int timeoutMs = 5000);

    // Sends an ASDU in an I frame.
    void SendAsdu(std::span<const std::uint8_t> asdu);
    // The next ASDU received (first those that arrived while a call waited for another one).
    std::optional<TIec104Asdu> Receive(int timeoutMs);
    // The first ASDU that satisfies `match`; those passed over stay for Receive.
    std::optional<TIec104Asdu> WaitFor(const std::function<bool(const TIec104Asdu&)>& match, int timeoutMs);

    // Off: the master sends no S frame at all (a master that stops acknowledging).
    void SetAcknowledge(bool on) { acknowledge_ = on; }
    // Reads and handles frames for the time given; false when the connection was closed.
    bool Idle(int timeoutMs);
    // Waits until the station closes the connection; true when it did within the time.
    bool WaitClosed(int timeoutMs);
    bool Closed() const { return closed_; }

    int ReceivedIFrames() const { return received_; }
    int ReceivedSFrames() const { return sReceived_; }
    int LastReceivedNr() const { return lastNr_; }  // N(R) of the last S frame received, -1: none
    int ReceivedTestFrActs() const { return testFrActs_; }
    int SentSFrames() const { return sFrames_; }
    int SentIFrames() const { return sent_; }
    // A frame that broke the standard (bad start byte, length, N(S) out of sequence, an ASDU
    // that does not decode); empty when none.
    const std::string& Error() const { return error_; }

  private:
    // Reads and handles frames until `done` or the time is up; acknowledges idle I frames.
    bool Pump(const std::function<bool()>& done, int timeoutMs);
    bool ReadFrame(int waitMs);
    void HandleFrame(const std::vector<std::uint8_t>& frame);
    void SendU(std::uint8_t control);
    void SendS();
    void Write(std::span<const std::uint8_t> bytes);

    int fd_ = -1;
    int w_ = 8;            // I frames received before an S frame at the latest
    int vs_ = 0, vr_ = 0;  // send and receive sequence numbers
    int unacknowledged_ = 0;
    int received_ = 0, sent_ = 0, sFrames_ = 0;
    int sReceived_ = 0, lastNr_ = -1, testFrActs_ = 0;
    bool acknowledge_ = true;
    std::uint8_t lastU_ = 0;  // control byte of the last U frame received
    bool closed_ = false;     // the peer closed the connection
    std::vector<std::uint8_t> input_;
    std::deque<TIec104Asdu> asdus_;
    std::string error_;
};

// A master that waits for the station to connect (the station's reverse connection).
class TIec104Listener {
  public:
    // Listens on 127.0.0.1 at `port` (0: a free one); throws std::runtime_error when it cannot.
    explicit TIec104Listener(int port = 0);
    ~TIec104Listener();
    TIec104Listener(const TIec104Listener&) = delete;
    TIec104Listener& operator=(const TIec104Listener&) = delete;
    int Port() const { return port_; }
    // The master of the next station that connects; nullptr when none came within the time.
    std::unique_ptr<TIec104Master> Accept(int timeoutMs);

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tarvik::peers
