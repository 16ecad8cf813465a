// The FT1.2 link layer of IEC 60870-5-101 for unbalanced transmission, in the secondary
// (controlled) role: it collects the bytes read from the line, takes out one checked frame at a
// time, and builds the answer to it in its transmit buffer: fixed-length acknowledgements, the
// end of initialisation, the interrogation confirmation, the confirmation of single and double
// commands, and the data answers made of the slave's signal table. The frames themselves are
// those of ft12_frame.h, shared with the master's link.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "iec101_slave/link/ft12_frame.h"
#include "iec101_slave/link/iec101_objects.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec101 {

// One signal that the slave offers.
struct Tiec101_tag {
    std::string Name;
    std::int32_t Adr_IOA = 0;        // information object address
    std::int32_t Adr_IOA_TU = 0;     // object address of commands for the tag
    std::int32_t type_TS_30_31 = 0;  // 0/1 single point, 2 double point, 3 double point of two tags
    std::int32_t type_TS_TI = 0;     // 0 measured value, 1 single point, 2 double point
    double Value_TI = 0;
    std::int32_t Value_TS = 0;
    std::int32_t Value_TS_pram = 0, Value_TS_invers = 0;
    std::uint8_t Quality = 0;  // 0 good, 0x80 invalid
    std::int32_t nom_tx = 0;   // number of the tag in the store
    bool otvet_background_scan = false, otvet_opros = false, otvet_sporadik = false;
    bool last_otvet = false;  // went out in the last answer
    rtl::TDateTime dt = 0;
};

enum class RXdTXd { RXd, TXd };

class TIEC101 {
  public:
    TIEC101();

    // --- Receiving
    // Appends received bytes; bytes before a start byte are skipped, bytes beyond the buffer dropped.
    void ReceivePut(const std::uint8_t* data, std::size_t count);
    // Takes one frame out of the collected bytes. True for a complete frame with correct framing,
    // checksum and link address. False either while a frame is incomplete (Last_error_st empty)
    // or for a refused frame, which is dropped (Last_error_st says why; call again for the rest).
    bool ReceiveGetKadr(const TIecDevice& dev);
    void SetReseiveKadr() { fl101 |= 0x8; }

    // Builds the answer to the frame just taken (TxBuf; empty: send nothing).
    void Work(const TIecDevice& dev, TASDUBuf& r_asduBuf, TASDUBuf& t_asduBuf, bool First_opros2);

    // Log texts of the last received or sent frame.
    void KadrToStr1(RXdTXd rxtx, std::string& strMess1, std::string& strMess2) const;

    // Every signal becomes due for an interrogation answer, or for the background scan.
    void Set_opros();
    void Set_background_scan();

    // --- Frame builders (each replaces TxBuf)
    void FormKadr1(std::int32_t fc, const TIecDevice& dev);
    void FormKadr1_by_fc(std::uint8_t c, const TIecDevice& dev);
    void FormKadr2(const TIecDevice& dev, std::uint8_t type, std::uint8_t cause, std::uint8_t data);
    bool FormKadr_with_data(const TIecDevice& dev);
    // Decodes a single (45) or double (46) command: its object address, command byte, the cause of
    // the confirmation (7, or 47 with P/N for an address no tag takes or a state not permitted)
    // and the state (1 on, 0 off, -1 none); an execute is kept in exec_* to be carried out once
    // its confirmation is sent. False when the ASDU is too short for a command.
    bool RaspakKadrTU(const TIecDevice& dev, const TIEC_ASDU& asdu, std::int32_t& ioa, std::uint8_t& command,
                      std::uint8_t& cause, std::int32_t& state);
    // The confirmation of a command: its type, qualifier, common and object address, the cause,
    // and the command byte (S/E, qualifier 0 and the state; a negative one repeats commandByte).
    void FormKadrtu(const TIEC_ASDU& asdu, const TIecDevice& dev, std::int32_t commonAddress,
                    std::int32_t ioa, bool select, std::uint8_t commandByte, std::int32_t state,
                    std::uint8_t cause);

    // --- State (the slave thread reads and sets some of it)
    std::int32_t exec_addr_tu = 0, exec_ntx = 0;  // a command to carry out once its confirmation is sent
    std::string exec_tu_value;
    bool end_of_set_channel = false;  // an end of initialisation is due
    rtl::TDateTime begin_time_101 = 0, last_time_opros_101 = 0, last_time_background_scan_101 = 0;
    bool Opros_100 = false;  // an interrogation confirmation is due
    bool acd_tx = false;
    bool only_class_1 = true;
    bool fcb_now = false, fcb_old = true;
    bool fcb_repeated = false;      // the last request repeated its FCB: its answer was the previous one
    std::int32_t unknown_type = 0;  // the type of the last request's ASDU when the slave does not know it
    std::uint32_t fl101 = 0;
    std::vector<std::uint8_t> TxBuf;   // the frame to send
    std::vector<std::uint8_t> RxBuf1;  // bytes being collected
    std::vector<std::uint8_t> RxBuf2;  // the last complete frame
    std::string Last_error_st;
    std::uint8_t byte_C = 0;  // control field of the last received frame
    bool Without_Timestamp = false;
    std::int32_t Max_kol_signals_in_packet_t = 0;

    // The signals, from index 1 (index 0 unused). The table is built before the slave runs and
    // never resized afterwards; values and flags change under tags_lock, from the change handler
    // and from the slave thread.
    std::vector<Tiec101_tag> iec101_tag{1};
    std::int32_t Kol_iec101_tag() const { return static_cast<std::int32_t>(iec101_tag.size()) - 1; }
    bool new_data = false;  // some signal has something to send (under tags_lock)
    mutable std::mutex tags_lock;

  private:
    void ExtractAsdu(const TIecDevice& dev, TASDUBuf& r_asduBuf);
    void AnswerAsdu(const TIecDevice& dev, const TIEC_ASDU& asdu);
    void AnswerRequest(const TIecDevice& dev, std::int32_t fc);
    void AnswerCommand(const TIecDevice& dev, const TIEC_ASDU& asdu);
    void Finish(std::vector<std::uint8_t>& frame);  // L, CS and end byte of a variable frame
    void PutAsduHead(std::vector<std::uint8_t>& frame, const TIecDevice& dev, std::uint8_t type,
                     std::uint8_t qualifier, std::uint8_t cause) const;
    bool AnyDue() const;

    bool lastFcv_ = false;                  // the frame just taken has FCV set
    bool fcbKnown_ = false;                 // an FCB was accepted since the last reset of the link
    std::vector<std::uint8_t> lastAnswer_;  // the answer to the last request with FCV
};

}  // namespace tarvik::iec101
