// A capture of one TCP port on the loopback interface with tshark, and tshark's decoding of it:
// for tests that show that frames on the wire are what the protocol's own dissector expects.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/peer_process.h"

namespace tarvik::peers {

// The program's path on PATH, "" when it is not there.
std::string FindProgram(const char* name);
// The standard output of a shell command.
std::string RunCommand(const std::string& command);

// One protocol data unit as tshark dissected it: the TCP (UDP) source port of its frame, and its fields
// (name and shown value) in the order tshark lists them, nested fields included.
struct TDissectedPdu {
    int sourcePort = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    // The shown values of every field of that name, in order.
    std::vector<std::string> Values(const std::string& name) const;
};

class TTsharkCapture {
  public:
    // Starts capturing TCP (or, with transport "udp", UDP) port `port` on "lo" into a temporary
    // file (at most 120 s). Skip the test when !Capturing(): tshark is missing or cannot capture
    // here (Why() says which).
    explicit TTsharkCapture(int port, std::string transport = "tcp");
    ~TTsharkCapture();
    TTsharkCapture(const TTsharkCapture&) = delete;
    TTsharkCapture& operator=(const TTsharkCapture&) = delete;

    bool Capturing() const { return capture_ != nullptr; }
    const std::string& Why() const { return why_; }
    // tshark reading the capture with the port decoded as `protocol`, then `arguments`
    // (display filter, output format); its standard output.
    std::string Decode(const std::string& protocol, const std::string& arguments) const;
    // Waits until the capture holds `field` at least `count` times (a frame may hold it several
    // times), reading the file as the capture writes it; false when that did not happen within
    // timeoutMs.
    bool WaitForFields(const std::string& protocol, const std::string& field, int count, int timeoutMs) const;
    // Every PDU `pdu` (a protocol name of tshark, "iec60870_asdu") of the capture, in order; a
    // frame may hold several.
    std::vector<TDissectedPdu> Dissect(const std::string& protocol, const std::string& pdu) const;
    // Ends the capture; the file stays until the object goes.
    void Stop();
    // Expert severities of tshark.
    static constexpr const char* kWarning = "0x00600000";
    static constexpr const char* kError = "0x00800000";
    // Frames that tshark marks malformed or with an expert note of at least `severity`, as
    // summary lines.
    std::string BadFrames(const std::string& protocol, const std::string& severity) const;
    // The same without the frames that carry TCP's own analysis notes (a retransmission, a
    // duplicate acknowledgement or a duplicate SACK that a loaded machine may cause even on
    // loopback): what remains is about the protocol's frames.
    std::string BadProtocolFrames(const std::string& protocol, const std::string& severity) const;

  private:
    std::string tshark_;
    std::string transport_;
    std::string why_;
    int port_;
    std::filesystem::path pcap_;
    std::unique_ptr<TPeerProcess> capture_;
};

}  // namespace tarvik::peers
