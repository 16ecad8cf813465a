// Serial ports on termios, with the Windows port model the system is written for: a port name
// "COM<n>" (also "\\.\COM<n>") that maps to a device path, a settings text
// "baud=..parity=..data=..stop=..", and time-outs counted like COMMTIMEOUTS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::plat {

// The device path of a port name: "COM<n>" or "\\.\COM<n>" (any letter case) is key COM<n> of
// section [ports] of platform.ini in the home folder, by default /dev/ttyS<n-1>; an absolute
// path is taken as it is; any other name is returned unchanged (opening it fails).
std::string SerialDevicePath(std::string_view portName);

struct TSerialSettings {
    int Baud = 9600;
    char Parity = 'N';  // 'N', 'E', 'O', 'M' (mark), 'S' (space)
    int DataBits = 8;   // 5..8
    int StopBits = 1;   // 1 or 2 ("1.5" counts as 2)
};

// Parses a settings text of "baud=", "parity=", "data=" and "stop=" parts, with or without
// blanks between them ("baud=9600parity=Ndata=8stop=1"). Missing parts keep the defaults.
// False when a part is malformed or out of range.
bool ParseSerialSettings(std::string_view text, TSerialSettings& settings);

// Time-outs in milliseconds, as COMMTIMEOUTS: a read ends when the total time-out
// (multiplier x bytes asked + constant) has passed, or when more than the interval time-out
// passes between two bytes after the first; 0 switches a time-out off. A write may take the
// write multiplier x bytes + the write constant.
struct TSerialTimeouts {
    int ReadIntervalTimeout = 0;
    int ReadTotalTimeoutMultiplier = 0;
    int ReadTotalTimeoutConstant = 0;
    int WriteTotalTimeoutMultiplier = 0;
    int WriteTotalTimeoutConstant = 0;
};

class TSerialPort {
  public:
    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens the device path for reading and writing, in raw mode, for this port alone. Only a
    // serial device is opened: a character device under /dev/tty*, /dev/serial/ or /dev/pts/, or
    // one that section [ports] of platform.ini names. False, with Error() saying why, when the
    // path is no such device, cannot be opened, or another program holds the port.
    bool Open(const std::string& devicePath);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Applies speed, parity, data and stop bits; any positive baud rate, the standard ones by
    // their code and others (14400, 28800, 56000 ...) as a custom rate. False, with Error(),
    // when the port refuses them.
    bool Apply(const TSerialSettings& settings);
    // Sets or clears the DTR and RTS lines; false when the device has no modem lines (a
    // pseudo-terminal).
    bool SetDtrRts(bool dtr, bool rts);
    // Why the last Open or Apply failed.
    const std::string& Error() const { return error_; }
    void SetTimeouts(const TSerialTimeouts& timeouts) { timeouts_ = timeouts; }
    const TSerialTimeouts& Timeouts() const { return timeouts_; }
    // Drops bytes received and not yet read.
    void PurgeInput();

    // Writes every byte within the write time-out; the number written (less on time-out or error).
    std::size_t Write(const std::uint8_t* data, std::size_t size);
    // Reads up to size bytes within the read time-outs; the number read.
    std::size_t Read(std::uint8_t* data, std::size_t size);
    // Bytes received and not yet read (0 when closed).
    std::size_t BytesWaiting() const;
    // The open descriptor (-1 when closed), for a watch on the main loop.
    int Descriptor() const { return fd_; }

  private:
    int fd_ = -1;
    TSerialTimeouts timeouts_;
    std::string error_;
};

}  // namespace tarvik::plat
