// ASDUs and APDUs built by the library on a real TCP connection: an independent IEC 104 master
// (tests/peers) interrogates a station made of the library and sends it commands; the master's
// decoding, the library's decoding of the commands and tshark's dissection of the capture must
// all agree with what was meant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "iec/apdu/tests/library_station.h"
#include "iec/base/cp56time.h"
#include "iec/base/tests/link_params_fixture.h"
#include "iec/signals/value.h"
#include "tests/peers/iec104_master.h"
#include "tests/peers/tshark_capture.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using peers::TIec104Asdu;
using peers::TIec104Master;
using Command = peers::TIec104Master::TCommand;

constexpr int kCommonAddress = 1;
const rtl::TDateTime kStamp = rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456);

// One ASDU the station sends, with what every decoder must find in it.
struct TSent {
    int type;
    int cause;
    std::vector<std::uint32_t> addresses;
    std::vector<double> values;  // as the standard reads them
    std::vector<int> qualities;  // quality descriptor octets (SIQ/DIQ: the quality bits)
    TIEC_ASDUt asdu;
};

// Objects with addresses (SQ = 0): the library's Data1 starts after the first address.
TIEC_ASDUt Objects(int type, int cause, const std::vector<std::pair<std::uint32_t, Bytes>>& objects) {
    Bytes data;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) {
            for (int k = 0; k < 3; ++k)
                data.push_back(static_cast<std::uint8_t>(objects[i].first >> (8 * k)));
        }
        data.insert(data.end(), objects[i].second.begin(), objects[i].second.end());
    }
    return TIEC_ASDUt(type, static_cast<int>(objects.size()), cause, kCommonAddress,
                      static_cast<std::int32_t>(objects[0].first), data, Prm104());
}

// A sequence (SQ = 1) of `count` elements from `first`.
TIEC_ASDUt Sequence(int type, int cause, std::uint32_t first, int count, const Bytes& elements) {
    return TIEC_ASDUt(type, 0x80 | count, cause, kCommonAddress, static_cast<std::int32_t>(first), elements,
                      Prm104());
}

Bytes Float(float f, std::uint8_t quality) {
    const auto o = FloatOctets(f);
    return {o[0], o[1], o[2], o[3], quality};
}

std::vector<TSent> Interrogation() {
    std::vector<TSent> sent;
    sent.push_back({1,
                    20,
                    {101, 102, 103},
                    {1, 0, 1},
                    {0x00, 0x00, 0x80},
                    Objects(1, 20, {{101, {0x01}}, {102, {0x00}}, {103, {0x81}}})});
    sent.push_back({3, 20, {201, 202}, {2, 1}, {0x00, 0x10}, Objects(3, 20, {{201, {0x02}}, {202, {0x11}}})});
    sent.push_back({5, 20, {301}, {-2}, {0x00}, Objects(5, 20, {{301, {0x7E, 0x00}}})});
    sent.push_back(
        {7, 20, {401}, {0xDEADBEEF}, {0x00}, Objects(7, 20, {{401, {0xEF, 0xBE, 0xAD, 0xDE, 0x00}}})});
    sent.push_back({9, 20, {501}, {-0.5}, {0x00}, Objects(9, 20, {{501, {0x00, 0xC0, 0x00}}})});
    sent.push_back({11,
                    20,
                    {601, 602},
                    {-1234, 32767},
                    {0x00, 0x01},
                    Objects(11, 20, {{601, {0x2E, 0xFB, 0x00}}, {602, {0xFF, 0x7F, 0x01}}})});
    Bytes floats;
    for (auto [v, q] : {std::pair{1.5f, 0x00}, {-2.25f, 0x10}, {1e6f, 0x00}}) {
        const Bytes e = Float(v, static_cast<std::uint8_t>(q));
        floats.insert(floats.end(), e.begin(), e.end());
    }
    sent.push_back(
        {13, 20, {701, 702, 703}, {1.5, -2.25, 1e6}, {0x00, 0x10, 0x00}, Sequence(13, 20, 701, 3, floats)});
    sent.push_back(
        {15, 20, {801}, {123456}, {0x05}, Objects(15, 20, {{801, {0x40, 0xE2, 0x01, 0x00, 0x05}}})});
    // values that the library packs itself, with their time tags
    sent.push_back(
        {30,
         3,
         {901},
         {1},
         {0x00},
         TIEC_ASDUt(NameTypeIdent::M_SP_TB, 1, 3, kCommonAddress, 901, 1, 0, 0, kStamp, Prm104())});
    sent.push_back(
        {36,
         3,
         {902},
         {12.5},
         {0x00},
         TIEC_ASDUt(NameTypeIdent::M_ME_TF, 1, 3, kCommonAddress, 902, 0, 12.5, 0, kStamp, Prm104())});
    // the longest legal APDU: 48 short floats in a sequence, length byte 253
    TSent longest{13, 20, {}, {}, {}, TIEC_ASDUt(13, 1, 20, 0, Prm104())};
    Bytes many;
    for (int i = 0; i < 48; ++i) {
        longest.addresses.push_back(1000 + static_cast<std::uint32_t>(i));
        longest.values.push_back(i * 0.5);
        longest.qualities.push_back(0);
        const Bytes e = Float(static_cast<float>(i * 0.5), 0);
        many.insert(many.end(), e.begin(), e.end());
    }
    longest.asdu = Sequence(13, 20, 1000, 48, many);
    sent.push_back(std::move(longest));
    return sent;
}

struct TCommandCase {
    Command kind;
    int type;
    std::uint32_t address;
    double value;
};

const TCommandCase kCommands[] = {
    {Command::Single, 45, 2001, 1},
    {Command::Double, 46, 2002, 1},
    {Command::SetpointFloat, 50, 2003, 12.5},
    {Command::SetpointScaled, 49, 2004, -300},
    {Command::SetpointNormalized, 48, 2005, -0.25},
};
constexpr std::uint32_t kUnknownAddress = 9999;

// The whole exchange; what the master and the station saw.
struct TExchange {
    std::vector<TIec104Asdu> interrogation;
    std::vector<std::vector<TIec104Asdu>> confirmations;  // per command: select, execute
    std::vector<TIec104Asdu> terminations;                // per command
    std::optional<TIec104Asdu> refused;
    int masterSFrames = 0;
    std::string masterError;
};

TExchange Exchange(TLibraryStation& station) {
    TExchange x;
    TIec104Master master("127.0.0.1", station.Port());
    EXPECT_TRUE(master.StartDt());
    EXPECT_TRUE(master.TestFr());
    x.interrogation = master.Interrogate(kCommonAddress);
    for (const TCommandCase& c : kCommands) {
        x.confirmations.push_back(master.SelectAndExecute(c.kind, kCommonAddress, c.address, c.value));
        const auto term =
            master.WaitFor([&](const TIec104Asdu& a) { return a.type == c.type && a.cause == 10; }, 5000);
        if (term) x.terminations.push_back(*term);
    }
    x.refused = master.Command(Command::Single, kCommonAddress, kUnknownAddress, 1, true);
    // the longest legal APDU toward the station: 48 float set-points... as monitored values
    Bytes longest = {13, 0x80 | 48, 3, 0, kCommonAddress, 0, 0xE8, 0x03, 0x00};
    for (int i = 0; i < 48; ++i) {
        const Bytes e = Float(static_cast<float>(i), 0);
        longest.insert(longest.end(), e.begin(), e.end());
    }
    master.SendAsdu(longest);
    EXPECT_TRUE(master.TestFr());  // answered after the long frame: the station read past it
    EXPECT_TRUE(master.StopDt());
    x.masterSFrames = master.SentSFrames();
    x.masterError = master.Error();
    return x;
}

std::vector<TIEC_ASDUt> Asdus(const std::vector<TSent>& sent) {
    std::vector<TIEC_ASDUt> asdus;
    for (const TSent& s : sent) asdus.push_back(s.asdu);
    return asdus;
}

std::set<std::int32_t> CommandAddresses() {
    std::set<std::int32_t> a;
    for (const TCommandCase& c : kCommands) a.insert(static_cast<std::int32_t>(c.address));
    return a;
}

void ExpectSameObjects(const TSent& s, const TIec104Asdu& got) {
    SCOPED_TRACE("type " + std::to_string(s.type));
    EXPECT_EQ(got.type, s.type);
    EXPECT_EQ(got.cause, s.cause);
    EXPECT_FALSE(got.negative);
    EXPECT_EQ(got.commonAddress, kCommonAddress);
    ASSERT_EQ(got.objects.size(), s.addresses.size());
    for (std::size_t i = 0; i < s.addresses.size(); ++i) {
        EXPECT_EQ(got.objects[i].address, s.addresses[i]);
        EXPECT_NEAR(got.objects[i].value, s.values[i], 1e-9) << s.addresses[i];
        EXPECT_EQ(got.objects[i].quality, s.qualities[i]) << s.addresses[i];
    }
}

TEST(IecWire, AnIndependentMasterReadsTheLibrarysFramesAndTheLibraryReadsItsCommands) {
    const std::vector<TSent> sent = Interrogation();
    TLibraryStation station(Asdus(sent), CommandAddresses());
    const TExchange x = Exchange(station);
    station.Join();
    EXPECT_EQ(x.masterError, "");
    EXPECT_EQ(station.Error(), "");

    // interrogation: confirmation, the ASDUs in order, termination
    ASSERT_EQ(x.interrogation.size(), sent.size() + 2);
    EXPECT_EQ(std::tuple(x.interrogation.front().type, x.interrogation.front().cause), std::tuple(100, 7));
    EXPECT_EQ(std::tuple(x.interrogation.back().type, x.interrogation.back().cause), std::tuple(100, 10));
    for (std::size_t i = 0; i < sent.size(); ++i) ExpectSameObjects(sent[i], x.interrogation[i + 1]);
    const TIec104Asdu& timed = x.interrogation[9];  // M_SP_TB: 15.03.2024 10:20:30.456
    ASSERT_TRUE(timed.objects[0].time);
    const peers::TIec104Time& t = *timed.objects[0].time;
    EXPECT_EQ(std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.milliseconds, t.invalid),
              std::tuple(24, 3, 15, 10, 20, 30456, false));
    EXPECT_EQ(x.interrogation[11].bytes.size() + kApciLength, 255u);  // the longest APDU
    EXPECT_GE(x.masterSFrames, 1);                                    // more than w I frames came in a row

    // commands: both confirmations positive, a termination after each execute
    ASSERT_EQ(x.confirmations.size(), std::size(kCommands));
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        SCOPED_TRACE("command type " + std::to_string(kCommands[i].type));
        ASSERT_EQ(x.confirmations[i].size(), 2u);
        EXPECT_TRUE(x.confirmations[i][0].objects[0].select);
        EXPECT_FALSE(x.confirmations[i][1].objects[0].select);
        for (const TIec104Asdu& c : x.confirmations[i]) {
            EXPECT_FALSE(c.negative);
            EXPECT_NEAR(c.objects[0].value, kCommands[i].type == 46 ? 2 : kCommands[i].value, 1e-4);
        }
    }
    EXPECT_EQ(x.terminations.size(), std::size(kCommands));
    ASSERT_TRUE(x.refused);
    EXPECT_TRUE(x.refused->negative);
    EXPECT_EQ(x.refused->cause, 47);

    // what the station read, decoded by the library: interrogation, 5 × (select, execute),
    // the refused select, the long frame
    const std::vector<TIEC_ASDUt>& got = station.Received();
    ASSERT_EQ(got.size(), 1 + 2 * std::size(kCommands) + 2);
    EXPECT_EQ(got[0].ptid->Name, NameTypeIdent::C_IC_NA);
    EXPECT_EQ(std::tuple(got[0].COT, got[0].ASDUAddress, got[0].ObjAddress, got[0].Data1.back()),
              std::tuple(6, kCommonAddress, 0, 20));
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        const TCommandCase& c = kCommands[i];
        for (int step = 0; step < 2; ++step) {
            const TIEC_ASDUt& a = got[1 + 2 * i + static_cast<std::size_t>(step)];
            SCOPED_TRACE(a.ToString());
            ASSERT_NE(a.ptid, nullptr);
            EXPECT_EQ(std::tuple(a.ptid->Code, a.COT, a.ASDUAddress, a.ObjAddress, a.nelem),
                      std::tuple(c.type, 6, kCommonAddress, static_cast<std::int32_t>(c.address), 1));
            const std::span<const std::uint8_t> element = std::span(a.Data1).subspan(3);
            EXPECT_EQ((element.back() & 0x80) != 0, step == 0);  // select, then execute
            auto value = [&](TagCategName category) {
                TValue1 v;
                v.SetParam1(element, 0, true, 0, TQualityType::Q1S, IecValueCategories().GetPtc(category));
                return v;
            };
            switch (c.type) {
                case 45:
                    EXPECT_EQ(element[0] & 0x7F, 0x01);
                    break;
                case 46:
                    EXPECT_EQ(element[0] & 0x7F, 0x02);
                    break;
                case 50:
                    EXPECT_EQ(OctetsToFloat(element.first<4>()), 12.5f);
                    break;
                case 49:  // the sign of a scaled value is kept
                    EXPECT_EQ(RealValue(value(TagCategName::dcn_TITscale1)), -300);
                    break;
                case 48:  // -0.25 × 32768
                    EXPECT_EQ(IntegerValue(value(TagCategName::dcn_TITnorm)), -8192);
                    break;
            }
        }
    }
    EXPECT_EQ(got[11].ObjAddress, static_cast<std::int32_t>(kUnknownAddress));
    const TIEC_ASDUt& longest = got.back();
    ASSERT_NE(longest.ptid, nullptr);  // a frame with length byte 253 is kept and decoded
    EXPECT_EQ(std::tuple(longest.ptid->Code, longest.nelem, longest.ObjAddress, longest.lenData()),
              std::tuple(13, 48, 1000, 3 + 48 * 5));
    EXPECT_EQ(station.LongestApdu(), 255);
}

// The values as tshark shows them (printf's %g).
std::vector<std::string> Shown(const std::vector<double>& values) {
    std::vector<std::string> shown;
    for (double v : values) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        shown.emplace_back(buf);
    }
    return shown;
}

std::vector<std::string> Numbers(const std::vector<std::uint32_t>& values) {
    std::vector<std::string> shown;
    for (std::uint32_t v : values) shown.push_back(std::to_string(v));
    return shown;
}

// The field that carries the value of each type sent.
const std::map<int, std::string> kValueField = {
    {1, "iec60870_asdu.siq.spi"},   {3, "iec60870_asdu.diq.dpi"},    {5, "iec60870_asdu.vti.v"},
    {7, "iec60870_asdu.bitstring"}, {9, "iec60870_asdu.normval"},    {11, "iec60870_asdu.scalval"},
    {13, "iec60870_asdu.float"},    {15, "iec60870_asdu.bcr.count"}, {30, "iec60870_asdu.siq.spi"},
    {36, "iec60870_asdu.float"},    {45, "iec60870_asdu.sco.on"},    {46, "iec60870_asdu.dco.on"},
    {48, "iec60870_asdu.normval"},  {49, "iec60870_asdu.scalval"},   {50, "iec60870_asdu.float"},
};
const std::map<int, std::string> kSelectField = {
    {45, "iec60870_asdu.sco.se"}, {46, "iec60870_asdu.dco.se"}, {48, "iec60870_asdu.qos.se"},
    {49, "iec60870_asdu.qos.se"}, {50, "iec60870_asdu.qos.se"},
};

std::string One(const peers::TDissectedPdu& pdu, const std::string& field) {
    const std::vector<std::string> v = pdu.Values(field);
    return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " values)";
}

void ExpectHeader(const peers::TDissectedPdu& pdu, int type, int cause, bool negative) {
    EXPECT_EQ(One(pdu, "iec60870_asdu.typeid"), std::to_string(type));
    EXPECT_EQ(One(pdu, "iec60870_asdu.causetx"), std::to_string(cause));
    EXPECT_EQ(One(pdu, "iec60870_asdu.nega"), negative ? "1" : "0");
    EXPECT_EQ(One(pdu, "iec60870_asdu.addr"), std::to_string(kCommonAddress));
    EXPECT_EQ(One(pdu, "iec60870_asdu.oa"), "0");
}

void ExpectCommand(const peers::TDissectedPdu& pdu, const TCommandCase& c, int cause, bool select) {
    SCOPED_TRACE("command " + std::to_string(c.type) + " cause " + std::to_string(cause));
    ExpectHeader(pdu, c.type, cause, false);
    EXPECT_EQ(One(pdu, "iec60870_asdu.ioa"), std::to_string(c.address));
    EXPECT_EQ(One(pdu, kValueField.at(c.type)), c.type == 46 ? "2" : Shown({c.value})[0]);
    EXPECT_EQ(One(pdu, kSelectField.at(c.type)), select ? "1" : "0");
}

TEST(IecWire, TsharkDissectsTheCaptureAsMeant) {
    const std::vector<TSent> sent = Interrogation();
    TLibraryStation station(Asdus(sent), CommandAddresses());
    peers::TTsharkCapture capture(station.Port());
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why() << ": capture check skipped";
    Exchange(station);
    station.Join();
    const int asdus = station.SentApdus() + station.ReceivedApdus();
    ASSERT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_asdu.typeid", asdus, 30000));
    capture.Stop();
    EXPECT_EQ(capture.BadProtocolFrames("iec60870_104", peers::TTsharkCapture::kWarning), "");

    std::vector<peers::TDissectedPdu> fromStation, fromMaster;
    for (peers::TDissectedPdu& p : capture.Dissect("iec60870_104", "iec60870_asdu"))
        (p.sourcePort == station.Port() ? fromStation : fromMaster).push_back(std::move(p));
    ASSERT_EQ(static_cast<int>(fromStation.size()), station.SentApdus());
    ASSERT_EQ(static_cast<int>(fromMaster.size()), station.ReceivedApdus());

    // the interrogation, between its confirmation and termination
    ExpectHeader(fromMaster[0], 100, 6, false);
    EXPECT_EQ(One(fromMaster[0], "iec60870_asdu.qoi"), "20");
    ExpectHeader(fromStation[0], 100, 7, false);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const TSent& s = sent[i];
        const peers::TDissectedPdu& pdu = fromStation[i + 1];
        SCOPED_TRACE("sent type " + std::to_string(s.type));
        ExpectHeader(pdu, s.type, s.cause, false);
        EXPECT_EQ(One(pdu, "iec60870_asdu.numix"), std::to_string(s.addresses.size()));
        EXPECT_EQ(pdu.Values("iec60870_asdu.ioa"), Numbers(s.addresses));
        // a bit string is shown with its four octets in the order of the wire
        EXPECT_EQ(pdu.Values(kValueField.at(s.type)),
                  s.type == 7 ? std::vector<std::string>{"0xefbeadde"} : Shown(s.values));
        if (s.type == 30 || s.type == 36) {
            EXPECT_EQ(One(pdu, "iec60870_asdu.cp56time"), "Mar 15, 2024 10:20:30.456000000 UTC");
        }
        if (s.type == 1) {
            EXPECT_EQ(pdu.Values("iec60870_asdu.siq.iv"), (std::vector<std::string>{"0", "0", "1"}));
        }
        if (s.type == 11) {
            EXPECT_EQ(pdu.Values("iec60870_asdu.qds.ov"), (std::vector<std::string>{"0", "1"}));
        }
    }
    ExpectHeader(fromStation[sent.size() + 1], 100, 10, false);

    // each command: select and its confirmation, execute, its confirmation and termination
    std::size_t st = sent.size() + 2, ma = 1;
    for (const TCommandCase& c : kCommands) {
        ExpectCommand(fromMaster[ma++], c, 6, true);
        ExpectCommand(fromStation[st++], c, 7, true);
        ExpectCommand(fromMaster[ma++], c, 6, false);
        ExpectCommand(fromStation[st++], c, 7, false);
        ExpectCommand(fromStation[st++], c, 10, false);
    }
    // the refused select: a negative answer for an unknown object address
    ExpectHeader(fromMaster[ma], 45, 6, false);
    EXPECT_EQ(One(fromMaster[ma++], "iec60870_asdu.ioa"), std::to_string(kUnknownAddress));
    ExpectHeader(fromStation[st], 45, 47, true);
    EXPECT_EQ(One(fromStation[st++], "iec60870_asdu.ioa"), std::to_string(kUnknownAddress));
    // the longest APDU toward the station
    ExpectHeader(fromMaster[ma], 13, 3, false);
    EXPECT_EQ(One(fromMaster[ma], "iec60870_asdu.numix"), "48");
    EXPECT_EQ(fromMaster[ma].Values("iec60870_asdu.ioa").back(), "1047");
    EXPECT_EQ(st, fromStation.size());
}

}  // namespace
}  // namespace tarvik::iec
