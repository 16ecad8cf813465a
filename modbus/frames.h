// Modbus frames of the master: RTU requests, the CRC, the Modbus TCP header and the check of
// answers. Every frame is a byte text (TBytes); the text-form frames of the poll thread are the
// same bytes and use the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/model.h"

namespace tarvik::modbus {

constexpr std::size_t kFrameBufferSize = 600;  // SEND_BUFF, READ_BUFF: bytes beyond are not kept
constexpr std::size_t kSerialByteReadSize = 4048;  // one serial read of a byte answer
constexpr std::size_t kSerialTextReadSize = 2048;  // one serial read of a text answer
constexpr std::size_t kMbapHeaderSize = 6;
constexpr std::size_t kMinAnswerSize = 5;  // address, function, one byte, CRC
constexpr int kMaxCount = 255;             // the count of a read travels in one byte
constexpr int kMaxReadValues = kMaxCount;  // values one read can carry (coils; registers stop at 127)
constexpr int kMaxWriteRegisters = 123;    // the Modbus limit of function 16 (an MBAP body of 253 bytes)
constexpr std::uint8_t kExceptionFlag = 0x80;

// Function codes.
enum : std::uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteSingleCoil = 5,
    kWriteSingleRegister = 6,
    kWriteMultipleRegisters = 16,
};

// The Modbus CRC-16 (0xFFFF, polynomial 0xA001, no final XOR).
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);
// Appends the CRC of the frame, low byte first.
void Add_CRC16(TBytes& frame);
// The CRC of a byte text as its two bytes, low byte first.
TBytes Crc16_text(const TBytes& text);
// True when a frame of at least 3 bytes ends in the CRC of the bytes before it.
bool Check_crc(const std::uint8_t* data, std::size_t size);
inline bool Check_crc(const TBytes& frame) { return Check_crc(frame.data(), frame.size()); }

// The read function of a group kind: 1, 2, 4 or 3; 0 for a kind that is not read.
std::uint8_t ReadFunctionOfGroup(std::int32_t Type_OF_REG);

// Requests with their CRC. Register and coil numbers are 1-based as configured; the frame
// carries the number - 1. Every byte of a frame must take a value 0..255: a request whose
// address, number, count or value does not fit is not built (nullopt).
std::optional<TBytes> BuildReadRequest(int address, std::uint8_t function, int firstRegister, int count);
std::optional<TBytes> BuildWriteCoil(int address, int coil, bool on);
std::optional<TBytes> BuildWriteRegister(int address, int reg, int value);  // value 0..65535
std::optional<TBytes> BuildWriteRegisters(int address, int reg, const std::vector<int>& values);

// The Modbus TCP header: the CRC of the RTU frame is replaced by the six bytes in front:
// transaction identifier (two bytes), protocol identifier 0 (two bytes), length of what follows
// (two bytes), all high byte first.
TBytes Wrap_mbap_buf(const TBytes& rtuFrame, std::uint16_t transaction);
// An answer with a header back into an RTU frame (header removed, CRC appended); empty unless
// it is longer than the header, carries the whole transaction identifier of the request and the
// protocol identifier 0, and is exactly as long as its length field says.
TBytes Unwrap_mbap_buf(const TBytes& answer, std::uint16_t transaction);
// A fresh transaction identifier 0..65535.
std::uint16_t NewTransactionId();

// "01 03 00 " - each byte as two upper-case hex digits and a blank.
std::string Hex_dump(const TBytes& frame);

// Result of the answer check of an exchange.
struct TReplyCheck {
    bool Alarm = false;          // the answer is missing, damaged, foreign or an exception
    bool General_Alarm = false;  // no answer at all
    std::string Nomer_Error;     // the exception's function code in decimal ("131")
};

// Checks the answer to `request` (both RTU frames with CRC). An answer counts only when its CRC
// is right and it comes from the request's slave with the request's function, a length that
// agrees with its byte count, and (for a write) the echo of the request; anything else raises
// Alarm. A read answer may carry fewer values than asked (a byte count below the request's, at
// least one value): it counts, and only the values it carries are taken. Nomer_Error is set for
// one answer only: the slave's exception to this request's function (function | 0x80), five
// bytes long with a right CRC.
TReplyCheck Check_buf_reply(const TBytes& request, const TBytes& answer);

// The values of a read answer that passes Check_buf_reply: bits (0/1) for functions 1 and 2,
// registers (0..65535) for 3 and 4, as many as the answer carries and at most as many as the
// request asked. False, values empty, otherwise.
bool TakeReadValues(const TBytes& request, const TBytes& answer, std::vector<int>& values);

// The total length of the RTU answer to `request` once its first bytes are known (address,
// function, and the byte count of a read): 5 + byte count for a read, 8 for a write echo, 5 for
// this slave's exception. 0 while too few bytes have come, or when the answer is not one of
// these (another slave, another function, a raw command): its end cannot be known then.
std::size_t RtuAnswerSize(const TBytes& request, const std::uint8_t* head, std::size_t size);
// True when `answer` is a whole RTU answer to `request`: as long as RtuAnswerSize says, with a
// right CRC. Nothing more is to come for it then.
bool RtuAnswerComplete(const TBytes& request, const TBytes& answer);
// True when a Modbus TCP answer carries the protocol identifier 0 and is as long as the length
// field of its header says.
bool MbapAnswerComplete(const TBytes& answer);

}  // namespace tarvik::modbus
