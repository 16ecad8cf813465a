// Gateway packets of a GSM data call on arbitrary bytes. The first two input bytes are the number
// of the packet last sent; the rest is what came from the gateway. A payload is handed over only
// from a packet that passed every check.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "modbus/gsm_packet.h"
#include "platform/home.h"

using namespace tarvik::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static TModbusTables* t = [] {
        // Refusals are logged: the logs go to a folder of their own.
        const auto home = std::filesystem::temp_directory_path() / "tarvik_gsm_packet_fuzz";
        std::filesystem::create_directories(home);
        tarvik::plat::SetHomeDir(home);
        auto* tables = new TModbusTables;
        tables->Kol_GSMmodem = 1;
        tables->Spisok_GSMmodem[1].TypeGSMmodem = kGsmTypeMerc228;
        return tables;
    }();
    TGSMmodem& m = t->Spisok_GSMmodem[1];
    m.Nomer_Packeta = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const TBytes received(data + 2, data + size);
    TBytes payload;
    const TGsmPacketResult r = Read_GSM_packet(*t, 1, received, payload);
    if (r == TGsmPacketResult::Payload) {
        if (payload.size() + kGsmPacketOverhead > received.size()) __builtin_trap();
        // The payload stands in what came, followed by its checksum.
        const TBytes tail(received.end() - static_cast<std::ptrdiff_t>(payload.size() + 1), received.end() - 1);
        const bool last = tail == payload && received.back() == Merc228_payload_checksum(payload.data(), payload.size());
        const TBytes head(received.begin() + kGsmPacketHeaderSize,
                          received.begin() + static_cast<std::ptrdiff_t>(kGsmPacketHeaderSize + payload.size()));
        if (!last && head != payload) __builtin_trap();
    }
    if (r == TGsmPacketResult::Refused && !payload.empty()) __builtin_trap();
    return 0;
}
