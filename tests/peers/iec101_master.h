// A small IEC 60870-5-101 controlling (primary) station for tests, written from the standard
// (IEC 60870-5-1 frame format FT1.2, IEC 60870-5-2 unbalanced link procedures, IEC 60870-5-101
// application data) and sharing no code with the server: it talks on one descriptor (the master
// side of a pseudo-terminal), resets the link, requests the link status and class 1 or class 2
// data with the frame count bit of the standard, sends user data with confirmation
// (interrogation, single and double commands with select and execute), and reads and decodes
// the secondary station's answers: the single character E5, fixed and variable frames.
//
// Sizes of the link address, the cause of transmission, the common address and the information
// object address are parameters of the line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::peers {

struct TIec101Sizes {
    int linkAddress = 1;    // octets of the link address A: 1 or 2
    int cause = 1;          // octets of the cause of transmission: 1 or 2 (the second the originator)
    int commonAddress = 1;  // octets of the common address of the ASDU: 1 or 2
    int objectAddress = 2;  // octets of the information object address: 1, 2 or 3
};

struct TIec101Frame {
    enum class Kind { SingleCharacter, Fixed, Variable } kind = Kind::Fixed;
    std::uint8_t control = 0;
    int address = 0;
    std::vector<std::uint8_t> asdu;   // of a variable frame
    std::vector<std::uint8_t> bytes;  // the whole frame as received
    int Function() const { return control & 0x0F; }
    bool Acd() const { return (control & 0x20) != 0; }
};

struct TIec101Object {
    std::uint32_t address = 0;
    double value = 0;  // point state (0/1, DPI 0..3), short float, command state, qualifier
    int quality = 0;   // the quality bits of SIQ/DIQ, QDS
    bool select = false;
    std::optional<std::array<std::uint8_t, 7>> time;  // CP56Time2a
};

struct TIec101Asdu {
    int type = 0;
    bool sequence = false;
    int count = 0;
    int cause = 0;  // without the P/N and test bits
    bool negative = false;
    int commonAddress = 0;
    std::vector<TIec101Object> objects;
};

// Octets of the element of a type (without object address and time tag) and of its time tag;
// false for a type this master does not know.
bool Iec101ElementSize(int type, int& element, int& timeTag);

class TIec101Master {
  public:
    // fd: the line (not owned). linkAddress: the secondary station's link address.
    TIec101Master(int fd, int linkAddress, TIec101Sizes sizes = {});

    // Reset of remote link (FC 0); the next frame with FCV carries FCB 1. The answer, if any.
    std::optional<TIec101Frame> ResetLink();
    // Request status of link (FC 9).
    std::optional<TIec101Frame> RequestStatus();
    // Request user data class 1 (FC 10) or class 2 (FC 11).
    std::optional<TIec101Frame> RequestClass(int cls);
    // User data with confirmation (FC 3) carrying the ASDU.
    std::optional<TIec101Frame> SendConfirmed(const std::vector<std::uint8_t>& asdu);
    // Sends the last frame again, as the primary station does when an answer did not arrive.
    std::optional<TIec101Frame> RepeatLast();
    // Writes bytes as they are; reads the answer within timeoutMs.
    std::optional<TIec101Frame> SendRaw(const std::vector<std::uint8_t>& bytes, int timeoutMs);

    // ASDUs of the control direction.
    std::vector<std::uint8_t> Interrogation(int qualifier = 20) const;
    std::vector<std::uint8_t> SingleCommand(std::uint32_t ioa, bool on, bool select) const;
    std::vector<std::uint8_t> DoubleCommand(std::uint32_t ioa, bool on, bool select) const;

    bool DecodeAsdu(const std::vector<std::uint8_t>& bytes, TIec101Asdu& asdu) const;

    // Builds a fixed frame or a variable frame with this line's address.
    std::vector<std::uint8_t> FixedFrame(std::uint8_t control) const;
    std::vector<std::uint8_t> VariableFrame(std::uint8_t control,
                                            const std::vector<std::uint8_t>& asdu) const;

    // Reads one frame within timeoutMs (bad frames are skipped); nothing on time-out.
    std::optional<TIec101Frame> ReadFrame(int timeoutMs);

    int answerTimeoutMs = 3000;
    const std::vector<std::uint8_t>& LastSent() const { return last_; }

  private:
    std::uint8_t RequestControl(int function);  // PRM, FCV and FCB of a request
    std::optional<TIec101Frame> Exchange(const std::vector<std::uint8_t>& frame, bool fcv);

    int fd_;
    int address_;
    TIec101Sizes sizes_;
    bool fcb_ = true;
    std::vector<std::uint8_t> rx_;
    std::vector<std::uint8_t> last_;
    bool lastFcv_ = false;
};

}  // namespace tarvik::peers
