#include "modbus/gsm_packet.h"

#include "modbus/frames.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

constexpr std::uint32_t kCrc24Init = 0xB704CE;
constexpr std::uint32_t kCrc24Poly = 0x1864CFB;
constexpr std::size_t kGluedPacketSlack = 6;  // more bytes than this beyond a packet: a second one came
const TBytes kReadAgainMarker = {'+', '+', '+', '+', '+'};

std::uint16_t Word16(const TBytes& b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)); }

void PutWord16(TBytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// What one packet at the start of `bytes` says of itself.
struct TPacketView {
    bool crcOk = false;       // bytes 0..2 hold the CRC-24 of bytes 3..7
    bool whole = false;       // at least as long as its payload length says
    bool checksumOk = false;  // the payload checksum matches
    std::uint16_t number = 0;
    std::size_t length = 0;  // payload length L
};

TPacketView View(const TBytes& bytes) {
    TPacketView v;
    if (bytes.size() < kGsmPacketHeaderSize) return v;
    const std::uint32_t crc = bytes[0] | (bytes[1] << 8) | (static_cast<std::uint32_t>(bytes[2]) << 16);
    v.crcOk = crc == Crc24(bytes.data() + 3, 5);
    v.number = Word16(bytes, 3);
    v.length = Word16(bytes, 5);
    v.whole = bytes.size() >= v.length + kGsmPacketOverhead;
    if (v.whole)
        v.checksumOk = bytes[kGsmPacketHeaderSize + v.length] ==
                       Merc228_payload_checksum(bytes.data() + kGsmPacketHeaderSize, v.length);
    return v;
}

TGSMmodem* ModemOf(TModbusTables& t, std::int32_t modem) {
    if (modem < 1 || modem > t.Kol_GSMmodem || static_cast<std::size_t>(modem) >= t.Spisok_GSMmodem.size())
        return nullptr;
    return &t.Spisok_GSMmodem[static_cast<std::size_t>(modem)];
}

TBytes Frame(TModbusTables& t, std::int32_t modem, const TBytes& payload, bool toGateway) {
    TGSMmodem* m = ModemOf(t, modem);
    if (m == nullptr || m->TypeGSMmodem != kGsmTypeMerc228) return payload;
    m->Nomer_Packeta = static_cast<std::uint16_t>(m->Nomer_Packeta >= kGsmLastPacketNumber ? 1 : m->Nomer_Packeta + 1);
    TBytes packet(3, 0);
    PutWord16(packet, m->Nomer_Packeta);
    PutWord16(packet, static_cast<std::uint32_t>(payload.size()));
    packet.push_back(toGateway ? 0 : static_cast<std::uint8_t>(m->NomerPortaMerc228));
    const std::uint32_t crc = Crc24(packet.data() + 3, 5);
    packet[0] = static_cast<std::uint8_t>(crc & 0xFF);
    packet[1] = static_cast<std::uint8_t>((crc >> 8) & 0xFF);
    packet[2] = static_cast<std::uint8_t>((crc >> 16) & 0xFF);
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.push_back(Merc228_payload_checksum(payload.data(), payload.size()));
    return packet;
}

void LogErrCrc(std::int32_t modem, const std::string& text) {
    plat::AppendLogLine("Err_crc" + std::to_string(modem) + ".txt", rtl::TimeToStr(rtl::Now()) + text);
}

// A refusal: the status text, and the line in the modem's error log.
TGsmPacketResult Refuse(TGSMmodem& m, std::int32_t modem, const std::string& text, TBytes& payload) {
    m.Errors = text;
    LogErrCrc(modem, " " + text);
    payload.clear();
    return TGsmPacketResult::Refused;
}

}  // namespace

std::uint32_t Crc24(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = kCrc24Init;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= kCrc24Poly;
        }
    }
    return crc & 0xFFFFFF;
}

std::uint8_t Merc228_payload_checksum(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return static_cast<std::uint8_t>((sum - 1) & 0xFF);
}

std::uint8_t Merc228_time_code(std::int32_t v) {
    if (v > 15000) return 60;
    if (v / 1000 > 0) return static_cast<std::uint8_t>((v / 1000) | 0x30);
    if (v / 100 > 0) return static_cast<std::uint8_t>((v / 100) | 0x20);
    if (v / 10 > 0) return static_cast<std::uint8_t>((v / 10) | 0x10);
    return static_cast<std::uint8_t>(v);
}

bool Is_merc228(const TModbusTables& t, std::int32_t modem) {
    return modem >= 1 && modem <= t.Kol_GSMmodem && static_cast<std::size_t>(modem) < t.Spisok_GSMmodem.size() &&
           t.Spisok_GSMmodem[static_cast<std::size_t>(modem)].TypeGSMmodem == kGsmTypeMerc228;
}

TBytes Send_GSM_packet(TModbusTables& t, std::int32_t modem, const TBytes& payload) {
    return Frame(t, modem, payload, false);
}

TBytes Send_GSM_command_packet(TModbusTables& t, std::int32_t modem, const TBytes& payload) {
    return Frame(t, modem, payload, true);
}

TBytes Build_Merc228_port_setup(TModbusTables& t, std::int32_t modem) {
    TGSMmodem* m = ModemOf(t, modem);
    if (m == nullptr) return {};
    const TBytes setup = {static_cast<std::uint8_t>(m->NomerPortaMerc228),
                          static_cast<std::uint8_t>(m->Skorost_Porta_merc228 | 0x10),
                          Merc228_time_code(m->Timeout_propuska_packeta_merc228),
                          Merc228_time_code(m->Pauza_zavershenija_packeta_merc228)};
    return Send_GSM_command_packet(t, modem, setup);
}

TGsmPacketResult Read_GSM_packet(TModbusTables& t, std::int32_t modem, const TBytes& received, TBytes& payload) {
    payload.clear();
    TGSMmodem* m = ModemOf(t, modem);
    if (m != nullptr) {
        if (received.empty())
            m->Errors = "Нет ответа на запрос";
        else
            m->Last_Time_otvet_OK = rtl::Now();
    }
    if (m == nullptr || m->TypeGSMmodem != kGsmTypeMerc228) {
        payload = received;
        return received.empty() ? TGsmPacketResult::Refused : TGsmPacketResult::Payload;
    }
    if (received.empty()) return TGsmPacketResult::Refused;
    const bool logging = t.Save_Obmen_v_File;
    const std::string dump = Hex_dump(received);

    TPacketView first = View(received);
    // A packet without a payload is 9 bytes: a gateway answer always carries more.
    if (received.size() <= kGsmPacketOverhead || !first.crcOk || !first.whole)
        return Refuse(*m, modem, "Ошибка контрольной суммый CRC24 в пакете N 0 . Пакет: " + dump, payload);
    if (!first.checksumOk)
        return Refuse(*m, modem,
                      "Ошибка контрольной суммы данных в пакете N " + std::to_string(first.number) +
                          " . Пакет: " + dump,
                      payload);

    TBytes packet(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(first.length + kGsmPacketOverhead));
    if (received.size() > first.length + kGsmPacketOverhead + kGluedPacketSlack) {
        // Two packets came together: the second must be exactly one right packet.
        if (logging)
            LogErrCrc(modem, " много байт пришло в пакете N " + std::to_string(first.number) + " . Пакет: " + dump);
        TBytes rest(received.begin() + static_cast<std::ptrdiff_t>(packet.size()), received.end());
        const TPacketView second = View(rest);
        if (!second.crcOk || rest.size() != second.length + kGsmPacketOverhead || !second.checksumOk)
            return Refuse(*m, modem,
                          "()Ошибка контрольной суммый CRC24 в пакете N " + std::to_string(second.number) +
                              " . Пакет: " + dump,
                          payload);
        first = second;
        packet = std::move(rest);
    }

    const std::uint16_t sent = m->Nomer_Packeta;
    if (first.number == sent) {
        m->Errors = "Успешно получен пакет N " + std::to_string(first.number);
        payload.assign(packet.begin() + kGsmPacketHeaderSize, packet.end() - 1);
        return TGsmPacketResult::Payload;
    }
    const std::string text = "Пришел пакет N" + std::to_string(first.number) + ", а отправляли " + std::to_string(sent);
    m->Errors = text;
    LogErrCrc(modem, " " + text);
    const std::uint16_t previous = static_cast<std::uint16_t>(sent <= 1 ? kGsmLastPacketNumber : sent - 1);
    if (first.number == previous) {
        if (logging) LogErrCrc(modem, " Сейчас ещё раз попробую прочитать ");
        payload = kReadAgainMarker;
        return TGsmPacketResult::ReadAgain;
    }
    return TGsmPacketResult::Refused;
}

}  // namespace tarvik::modbus
