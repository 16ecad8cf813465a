// A GSM data call of the poll thread: a fake GSM modem with a Mercury 228 gateway on a
// pseudo-terminal answers the AT dialogue ("CONNECT 9600"), unpacks each gateway packet (its own
// CRC-24 and checksum), passes the frame to a libmodbus RTU slave behind it and packs the answer;
// the poll thread reads the slave's registers through the call and hangs up after the poll.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus/lines.h"
#include "modbus/poll_thread.h"
#include "modbus/tests/test_helpers.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/pty.h"

namespace tarvik::modbus {
namespace {

// The gateway's own CRC-24 (OpenPGP), written apart from the master's.
std::uint32_t GatewayCrc24(const std::string& b, std::size_t from, std::size_t n) {
    std::uint32_t crc = 0xB704CE;
    for (std::size_t i = from; i < from + n; ++i) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::string Pack(unsigned number, unsigned port, const std::string& payload) {
    std::string p(3, '\0');
    p += static_cast<char>(number & 0xFF);
    p += static_cast<char>(number >> 8);
    p += static_cast<char>(payload.size() & 0xFF);
    p += static_cast<char>(payload.size() >> 8);
    p += static_cast<char>(port);
    const std::uint32_t crc = GatewayCrc24(p, 3, 5);
    p[0] = static_cast<char>(crc & 0xFF);
    p[1] = static_cast<char>((crc >> 8) & 0xFF);
    p[2] = static_cast<char>(crc >> 16);
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    return p + payload + static_cast<char>((sum - 1) & 0xFF);
}

class TFakeGateway {
  public:
    explicit TFakeGateway(const std::string& slavePath) : slave_(slavePath) {
        slave_.MBtimout = 200;
        thread_ = std::thread([this] { Run(); });
    }
    ~TFakeGateway() {
        stop_ = true;
        thread_.join();
        slave_.Close();
    }
    const std::string& Path() const { return pty_.SlavePath(); }
    std::string Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int Frames() const { return frames_.load(); }
    int Refused() const { return refused_.load(); }

  private:
    void Answer(const std::string& s) { pty_.WriteMaster(s.data(), s.size()); }
    void Note(const std::string& s) {
        std::lock_guard lock(mutex_);
        commands_ += s;
    }
    void Run() {
        std::string buf;
        bool data = false;
        while (!stop_) {
            buf += pty_.ReadMaster(1, 20);
            if (buf.empty()) continue;
            if (!data || buf == "+++") {
                if (buf == "+++") {
                    Note("+++|");
                    Answer("\r\nOK\r\n");
                    buf.clear();
                    data = false;
                    continue;
                }
                if (buf.back() != '\r') continue;
                Note(buf.substr(0, buf.size() - 1) + "|");
                if (buf.rfind("ATD", 0) == 0) {
                    Answer("\r\nCONNECT 9600\r\n");
                    data = true;
                } else {
                    Answer("\r\nOK\r\n");
                }
                buf.clear();
                continue;
            }
            if (buf.size() < 8) continue;
            const std::size_t length = static_cast<unsigned char>(buf[5]) | (static_cast<unsigned char>(buf[6]) << 8);
            if (buf.size() < length + 9) continue;
            const std::uint32_t crc = static_cast<unsigned char>(buf[0]) | (static_cast<unsigned char>(buf[1]) << 8) |
                                      (static_cast<std::uint32_t>(static_cast<unsigned char>(buf[2])) << 16);
            const std::string payload = buf.substr(8, length);
            unsigned sum = 0;
            for (char c : payload) sum += static_cast<unsigned char>(c);
            const unsigned number = static_cast<unsigned char>(buf[3]) | (static_cast<unsigned char>(buf[4]) << 8);
            const unsigned port = static_cast<unsigned char>(buf[7]);
            const bool ok = crc == GatewayCrc24(buf, 3, 5) && static_cast<unsigned char>(buf[8 + length]) == ((sum - 1) & 0xFF);
            buf.clear();
            if (!ok) {
                ++refused_;
                continue;
            }
            if (port == 0) {  // the port set-up: the gateway acknowledges it
                Note("setup|");
                Answer(Pack(number, 0, std::string(1, '\0')));
                continue;
            }
            TModBus_dev dev = HoldingGroupDevice(peers::kModbusTestSlave, 1);
            dev.skorost = 9600;
            dev.KolBit = 8;
            dev.OneOrTwo = 1;
            dev.EON = "N";
            if (!slave_.Prepare(dev)) continue;
            slave_.Send(TBytes(payload.begin(), payload.end()));
            const TBytes reply = slave_.Receive();
            ++frames_;
            Answer(Pack(number, port, std::string(reply.begin(), reply.end())));
        }
    }

    peers::TPtyPair pty_;
    TSerialLine slave_;
    mutable std::mutex mutex_;
    std::string commands_;
    std::atomic<int> frames_{0}, refused_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(GsmCallTest, PollReadsTheSlaveThroughTheGatewayAndHangsUpAfterThePoll) {
    peers::TPtyLink line;
    peers::TModbusPeer slave({.tcpPorts = 0, .rtuDevice = line.PathB()});
    TFakeGateway gateway(line.PathA());

    TModbusTables t;
    t.MBtimout = 100;
    t.Opros_is_Work = true;
    t.Kol_AT_komandy = 1;
    t.AT_komandy[1] = "AT+CBST=";
    t.Kol_GSMmodem = 1;
    TGSMmodem& m = t.Spisok_GSMmodem[1];
    m.Name = "Шлюз";
    m.ComPort = gateway.Path();
    m.TypeGSMmodem = 0;
    m.NomerPortaMerc228 = 1;
    m.Skorost_Porta_merc228 = 6;
    m.NomerTelefona = "79001234567";
    m.Disconnect_after_opros = true;
    m.Timeout_propuska_packeta_merc228 = 600;

    TOpros_device thread;
    thread.Tables = &t;
    thread.Number_of_Thread = 1;
    thread.Port = gateway.Path();
    thread.Port_Name = gateway.Path();
    thread.Gsm_data_calls = true;
    TModBus_dev dev = HoldingGroupDevice(peers::kModbusTestSlave, 5);
    dev.skorost = 9600;
    dev.KolBit = 8;
    dev.OneOrTwo = 1;
    dev.EON = "N";
    ASSERT_TRUE(thread.AddDevice(dev, 1, {"79001234567"}));
    std::mutex mutex;
    std::vector<TGroupReadResult> results;
    thread.Deliver = [&](std::vector<TGroupReadResult>&& visit) {
        std::lock_guard lock(mutex);
        for (TGroupReadResult& r : visit) results.push_back(std::move(r));
        return true;
    };
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return gateway.Commands().find("ATH|") != std::string::npos; }));
    thread.Terminate();
    thread.WaitFor();

    std::lock_guard lock(mutex);
    ASSERT_FALSE(results.empty());
    const TGroupReadResult& r = results.front();
    EXPECT_FALSE(r.Tekush_Alarm);
    ASSERT_EQ(r.Kol_REG, 5);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(r.REG_TO_OPC[static_cast<std::size_t>(k)], peers::TestHoldingRegister(k - 1)) << k;
    // Dialled with the set-up string filled in, the port set up, polled, hung up by the rule.
    const std::string commands = gateway.Commands();
    EXPECT_EQ(commands.rfind("AT|AT+CBST=7,0,1|ATD79001234567|setup|", 0), 0u) << commands;
    EXPECT_NE(commands.find("+++|ATH|"), std::string::npos) << commands;
    EXPECT_EQ(m.Stroka_inicializacii, "7,0,1");
    EXPECT_EQ(gateway.Refused(), 0);
    EXPECT_GE(gateway.Frames(), 1);
}

}  // namespace
}  // namespace tarvik::modbus
