// The configuration text of the IEC master plug-ins: both directions, the golden text, the cases
// of both IEC variants and the texts that end the reading early.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "plugins/iec/frame/config_text.h"

namespace tarvik::iec_master {
namespace {

// Binary mode keeps the line ends as they are in the file, which matters because the callers
// compare whole texts. A file that cannot be opened gives an empty string, and the callers check
// for that first so that a missing file does not pass as an empty configuration.
std::string ReadGolden(const std::string& name) {
    std::ifstream in(std::string(IEC_FRAME_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(IecConfigText, TheGoldenTextReadsAndWritesBackUnchanged) {
    const std::string golden = ReadGolden("two_stations.txt");
    ASSERT_FALSE(golden.empty());
    TIecConfigText c;
    EXPECT_EQ(IecParseConfigText(golden, c), "");
    ASSERT_EQ(c.Stations.size(), 2u);
    // The whole text is compared, so a change in the order of lines, in number formatting or in
    // line ends fails here even if the fields below still read correctly.
    EXPECT_EQ(IecBuildConfigText(c), golden);

    const T_KP& a = c.Stations[0];
    EXPECT_EQ(a.Name, "Подстанция 1");
    EXPECT_EQ(a.Number, 5);
    EXPECT_EQ(a.Port, 2404);
    EXPECT_TRUE(a.TIM);
    EXPECT_EQ(a.POPR, 3);
    ASSERT_EQ(a.Ts.size(), 2u);
    EXPECT_TRUE(a.Ts[0].Telecontrol());
    EXPECT_FALSE(a.Ts[1].Telecontrol());
    const T_KP& b = c.Stations[1];
    EXPECT_TRUE(b.PASSIV && b.send_start_DT && b.PER);
    EXPECT_EQ(b.IP2, "10.0.0.7");
    // Prm runs parallel to Stations: entry 1 holds the protocol values of the second station, its
    // host included.
    EXPECT_EQ(c.Prm[1].t0, 0);
    EXPECT_EQ(c.Prm[1].CommonAsduAddress, 7);
    EXPECT_EQ(c.Prm[1].Host, "10.0.0.6");
    ASSERT_EQ(b.Ts.size(), 1u);
    EXPECT_EQ(b.Ts[0].Name, "Pump, main");
    EXPECT_EQ(b.Ts[0].CommandKind, 3);
    ASSERT_EQ(b.Ti.size(), 1u);
    EXPECT_EQ(b.Ti[0].EngMin, -1.5);
    EXPECT_EQ(b.Ti[0].RawMax, 65535);
    EXPECT_EQ(b.Ti[0].ValueKind, 1);
}

// A trailer of link settings for n stations: station i (from 0) at link address 5 + i, 19200 baud;
// `badBaud` replaces the baud rate of the last station.
std::string Trailer101(int n, const std::string& badBaud = "") {
    std::string t = ";dll_plugun101\n" + std::to_string(n) + "\n";
    // Only the last station can get the bad baud rate, so the stations before it show what a
    // reader keeps next to a damaged one.
    for (int i = 0; i < n; ++i)
        t += "/dev/ttyS0\n" + (i == n - 1 && !badBaud.empty() ? badBaud : std::string("19200")) + "\nN\n\n1000\n3\n500\n" +
             std::to_string(5 + i) + "\n0\n0\n0\n1\n2\n1\n";
    // The remaining settings come in passes over all stations, with 1, 2, 3 and 3 lines per
    // station, and not as one block per station. With the 14 lines of the first pass, a trailer
    // for 2 stations has 2 + 2 * 23 = 48 lines.
    for (int i = 0; i < n; ++i) t += "0\n";
    for (int i = 0; i < n; ++i) t += "1\n10\n";
    for (int i = 0; i < n; ++i) t += "0\n0\n0\n";
    for (int i = 0; i < n; ++i) t += "1\n0\n0\n";
    return t;
}

// One text with the variant that reads it and the checks on the result.
struct TCase {
    const char* what;
    TIecTextVariant variant;
    std::string text;
    // Called even when the reading ended early, to check what was kept up to that point.
    std::function<void(const TIecConfigText&)> check;
    bool complete = true;  // read to its end
};

TEST(IecConfigText, CasesOfBothVariants) {
    const std::vector<TCase> cases = {
        {"PRM_T defaults", kIec104Text, "KP,5,1,Station A,10.0.0.5\nPRM_T,2404\n",
         [](const TIecConfigText& c) {
             // A failed ASSERT leaves only this lambda, so the table goes on with its next case.
             ASSERT_EQ(c.Stations.size(), 1u);
             EXPECT_EQ(c.Stations[0].Number, 5);
             EXPECT_EQ(c.Stations[0].Name, "Station A");
             EXPECT_EQ(c.Stations[0].Port, 2404);
             // The PRM_T line ends after the port, so this and the values below are the defaults
             // for absent fields.
             EXPECT_EQ(c.Prm[0].t0, 30000);
             EXPECT_EQ(c.Prm[0].kMax, 12);
             EXPECT_EQ(c.Prm[0].wMax, 8);
             EXPECT_EQ(c.Prm[0].CommonAsduAddress, 1);
             EXPECT_EQ(c.Prm[0].sz_InfObjAddress, 3);
             EXPECT_EQ(c.Prm[0].ClockSinhronizationTime, 30);
         }},
        {"PER 2 is off, 1 on", kIec104Text, "KP,1,1,A,h\nPER,2\nKP,2,1,B,h\nPER,1\n",
         [](const TIecConfigText& c) {
             ASSERT_EQ(c.Stations.size(), 2u);
             // Only the value 1 switches PER on, and the line applies to the KP line before it.
             EXPECT_FALSE(c.Stations[0].PER);
             EXPECT_TRUE(c.Stations[1].PER);
         }},
        {"quoted name with a comma", kIec104Text, "KP,1,1,A,h\r\nTS,1001,1,,\"Pump, main\",8272,1,100,1,200,0,1\r\n",
         [](const TIecConfigText& c) {
             ASSERT_EQ(c.Stations[0].Ts.size(), 1u);
             const T_TS& ts = c.Stations[0].Ts[0];
             EXPECT_EQ(ts.Name, "Pump, main");
             // With the keyword as field 0, the 104 variant has the command kind in field 10 and
             // the double point in field 11, here 0 and 1. A name split at its comma would move
             // both by one.
             EXPECT_EQ(ts.DoublePoint, 1);
             EXPECT_EQ(ts.CtrlAsdu, 1);
             EXPECT_EQ(ts.CtrlObj, 200);
             EXPECT_EQ(ts.CommandKind, 0);
         }},
        {"TI is a TIT line, decimal comma", kIec104Text,
         "KP,1,1,A,h\nTI,1001,1,,\"T\",8280,1,5,0,1000,0,1000,0,1000,0,4095,0\nTIT,1001,1,,\"U\",8280,1,6,\"0,5\"\n",
         [](const TIecConfigText& c) {
             ASSERT_EQ(c.Stations[0].Ti.size(), 2u);
             const T_TI& t = c.Stations[0].Ti[0];
             EXPECT_EQ(t.EngMax, 1000);
             EXPECT_EQ(t.RawMax, 4095);
             EXPECT_EQ(t.ValueKind, 0);
             // This line stops at field 8, the quoted "0,5". The decimal comma must neither split
             // the field nor end the reading; the limits after it stay 0.
             EXPECT_EQ(c.Stations[0].Ti[1].RawMax, 0);  // fields absent
         }},
        {"OPC UA port not a number, lines before KP", kIec104Text, "OPC_UA_use,1\nPER,1\nOPC_UA_Port,abc\nKP,1,1,A,h\n",
         [](const TIecConfigText& c) {
             EXPECT_TRUE(c.OpcUa.use);
             // A port that is not a number falls back to the default and does not end the reading,
             // unlike a bad number in a KP line.
             EXPECT_EQ(c.OpcUa.port, 16670);
             // The PER line came before any station existed, so it must not reach the one created
             // after it.
             EXPECT_FALSE(c.Stations[0].PER);
         }},
        {"comments, blanks, unknown keywords", kIec104Text, "  ;kol,1\n\n\tKP,1,1,A,h \nVER,3\nXYZ,1\nSS,1\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations.size(), 1u); }},
        {"a non-number in a strict KP field ends the reading", kIec104Text, "KP,1,1,A,h\nKP,x,1,B,h\nKP,3,1,C,h\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations.size(), 1u); }, false},
        {"a non-number in a TS address ends the reading", kIec104Text,
         "KP,1,1,A,h\nTS,1001,1,,\"a\",8272,1,2\nTS,1001,1,,\"b\",8272,1,zz\nTS,1001,1,,\"c\",8272,1,4\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations[0].Ts.size(), 1u); }, false},
        {"empty TS address fields are 0", kIec104Text, "KP,1,1,A,h\nTS,1001,1,,\"a\",8272,,\n",
         [](const TIecConfigText& c) {
             ASSERT_EQ(c.Stations[0].Ts.size(), 1u);
             // An empty address counts as 0, whereas the text "zz" in the same place ends the
             // reading in the case above.
             EXPECT_EQ(c.Stations[0].Ts[0].SigAsdu, 0);
         }},
        {"the 101 variant splits at most 20 fields", kIec101Text,
         "KP,1,1,A,h\nTS,1001,1,,\"a\",8272,1,2,3,4,0,1,0,0,0,0,0,0,0,0,0,0,0,0,x\n" + Trailer101(1),
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations[0].Ts.size(), 1u); }},
        {"101: no PRM_T, OPROS, PASSIV lines; field 10 of a TS is the double point", kIec101Text,
         "KP,1,1,A,h\nPRM_T,2404,1\nOPROS,5\nPASSIV,1\nIP2,x\nTS,1001,1,,\"a\",8272,1,2,3,4,1,0\n"
         "TIT,1001,1,,\"t\",8280,1,5,0,10,0,10,0,10,0,100,1\nTimeoutm230,x\n" + Trailer101(1),
         [](const TIecConfigText& c) {
             const T_KP& kp = c.Stations[0];
             // The 101 variant skips the PRM_T line, so the port stays 0 although the text names
             // 2404. The keywords skipped here do not end the reading either.
             EXPECT_EQ(kp.Port, 0);
             EXPECT_EQ(kp.OPROS, 0);
             EXPECT_FALSE(kp.PASSIV);
             EXPECT_EQ(kp.IP2, "");
             EXPECT_EQ(c.Prm[0].t0, 0);
             ASSERT_EQ(kp.Ts.size(), 1u);
             // Field 10 holds 1. The 104 variant would take it as the command kind, the 101
             // variant takes it as the double point and leaves the kind at 0.
             EXPECT_EQ(kp.Ts[0].DoublePoint, 1);
             EXPECT_EQ(kp.Ts[0].CommandKind, 0);
             ASSERT_EQ(kp.Ti.size(), 1u);
             // The last field of the TIT line is 1, but this variant does not take a value kind
             // from it.
             EXPECT_EQ(kp.Ti[0].ValueKind, 0);
             // A Timeoutm230 line with a bad number gives 20, while a configuration in which the
             // keyword is not read stays at 10, as the next case shows.
             EXPECT_EQ(c.ReceiveTimeout, 20);  // not a number
         }},
        {"104: Timeoutm230 is no keyword", kIec104Text, "KP,1,1,A,h\nTimeoutm230,300\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.ReceiveTimeout, 10); }},
        {"101: a text without the trailer keeps the default link settings and says so", kIec101Text,
         "KP,1,1,A,h\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations[0].Link.LinkAddress, 100); }, false},
        {"101: a cut trailer keeps the defaults of the stations it misses", kIec101Text,
         "KP,1,1,A,h\nKP,2,1,B,h\n" + Trailer101(2).substr(0, Trailer101(2).size() - 4),
         [](const TIecConfigText& c) {
             EXPECT_EQ(c.Stations[0].Link.LinkAddress, 5);
             // The cut takes the last two lines of station 2's final pass. Its address 6 was still
             // in the text, yet the station keeps 100: link settings are taken for a station as a
             // whole or not at all.
             EXPECT_EQ(c.Stations[1].Link.LinkAddress, 100);
             EXPECT_EQ(c.Stations[1].Link.Baud, 9600);
         }, false},
        {"101: a damaged value keeps that station's defaults only", kIec101Text,
         "KP,1,1,A,h\nKP,2,1,B,h\n" + Trailer101(2, "x1200"),
         [](const TIecConfigText& c) {
             EXPECT_EQ(c.Stations[0].Link.LinkAddress, 5);
             EXPECT_EQ(c.Stations[0].Link.Baud, 19200);
             // Only the baud rate is damaged, but the readable address 6 is dropped with it, so a
             // station never runs with a mix of read and default link settings.
             EXPECT_EQ(c.Stations[1].Link.LinkAddress, 100);
             EXPECT_EQ(c.Stations[1].Link.Baud, 9600);
         }, false},
        {"101: a mark with trailing blanks is a comment and no trailer", kIec101Text,
         "KP,1,1,A,h\n;dll_plugun101 \nKP,2,1,B,h\n" + Trailer101(2),
         [](const TIecConfigText& c) {
             // The blank after the mark makes the line a comment, so the KP line below it still
             // adds a station. Address 6 then comes from the real trailer at the end.
             ASSERT_EQ(c.Stations.size(), 2u);
             EXPECT_EQ(c.Stations[1].Link.LinkAddress, 6);
         }},
        {"the 104 variant reads 60 fields", kIec104Text,
         "KP,1,1,A,h\nTS,1001,1,,\"a\",8272,1,2,3,4,0,1,0,0,0,0,0,0,0,0,0,0,0,0,x\n",
         [](const TIecConfigText& c) { EXPECT_EQ(c.Stations[0].Ts.size(), 1u); }},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case gets its own configuration, because a read leaves older Prm entries in place
        // and they would leak into the next case.
        TIecConfigText c;
        const std::string error = IecParseConfigText(k.text, c, k.variant);
        // An error text must be present exactly when the case is marked as not complete; the text
        // is printed on a mismatch.
        EXPECT_EQ(error.empty(), k.complete) << error;
        k.check(c);
    }
}

TEST(IecConfigText, The101GoldenTextReadsAndWritesBackUnchanged) {
    const std::string golden = ReadGolden("iec101_two_stations.txt");
    ASSERT_FALSE(golden.empty());
    TIecConfigText c;
    // The variant has to be given for the read and for the write below, as both otherwise use the
    // default one and would not handle the trailer.
    EXPECT_EQ(IecParseConfigText(golden, c, kIec101Text), "");
    ASSERT_EQ(c.Stations.size(), 2u);
    EXPECT_EQ(IecBuildConfigText(c, kIec101Text), golden);
    EXPECT_EQ(c.ReceiveTimeout, 40);

    const TIecLinkSettings& a = c.Stations[0].Link;
    EXPECT_EQ(a.PortText, "COM1");
    EXPECT_EQ(a.Baud, 9600);
    EXPECT_EQ(a.Parity, "E");
    EXPECT_EQ(a.LinkTimeOut, 1000);
    EXPECT_EQ(a.Retries, 3);
    EXPECT_EQ(a.PollingCycle, 500);
    EXPECT_EQ(a.LinkAddress, 1);
    EXPECT_EQ(a.ConfirmationTimeout, 300);
    EXPECT_EQ(a.TerminationTimeout, 2000);
    EXPECT_EQ(a.sz_LinkAddress, 1);
    EXPECT_EQ(a.sz_InfObjAddress, 2);
    EXPECT_EQ(a.sz_ASDUAddress, 1);
    EXPECT_EQ(a.tu_bit_QU, 0);
    EXPECT_EQ(a.sz_PrichinaPeredachi, 1);
    EXPECT_EQ(a.opros_na_ustr, 10);
    EXPECT_EQ(a.ConnKind, 0);
    EXPECT_TRUE(a.KeepPortSettings);
    EXPECT_EQ(a.Interval_opros_100, 1);
    const TIecLinkSettings& b = c.Stations[1].Link;
    EXPECT_EQ(b.PortText, "127.0.0.1");
    // A baud rate of 0 is kept as read and not replaced by the default of 9600. This station is
    // connected by TCP port, with connection kind 1.
    EXPECT_EQ(b.Baud, 0);
    EXPECT_EQ(b.tu_bit_QU, 1);
    EXPECT_EQ(b.sz_PrichinaPeredachi, 2);
    EXPECT_EQ(b.opros_na_ustr, 5);
    EXPECT_EQ(b.ConnKind, 1);
    EXPECT_EQ(b.TcpPort, 2404);
    EXPECT_FALSE(b.KeepPortSettings);
    EXPECT_EQ(b.Interval_opros_100, 5);
    EXPECT_EQ(b.Interval_opros_counters_101, 10);
    EXPECT_EQ(b.Interval_opros_address_102, 15);
    ASSERT_EQ(c.Stations[0].Ts.size(), 2u);
    EXPECT_EQ(c.Stations[0].Ts[1].DoublePoint, 1);
    EXPECT_EQ(c.Stations[0].Ts[0].CtrlObj, 200);
    EXPECT_TRUE(c.Stations[1].PER);
    EXPECT_EQ(c.Stations[1].Ti[0].RawMax, 65535);
}

TEST(IecConfigText, The101TrailerMapsZeroSizesAndRoundsToDefaults) {
    TIecConfigText c;
    // pass 3 of the one station holds cause size 0 and rounds 0
    const std::string text = "KP,1,1,A,h\n;dll_plugun101\n1\nCOM2\n9600\nN\n\n1000\n3\n500\n5\n0\n0\n0\n1\n2\n1\n"
                             "0\n0\n0\n0\n0\n0\n1\n0\n0\n";
    EXPECT_EQ(IecParseConfigText(text, c, kIec101Text), "");
    // After the 14 lines of the first pass and the single line of the second come the two zeros in
    // question. The size 0 turns into 1 and the number of rounds 0 into 10.
    EXPECT_EQ(c.Stations[0].Link.sz_PrichinaPeredachi, 1);
    EXPECT_EQ(c.Stations[0].Link.opros_na_ustr, 10);
}

TEST(IecConfigText, ThousandStationsKeepTheFirst980AndNameTheLine) {
    std::string text;
    for (int i = 1; i <= 1000; ++i)
        text += "KP," + std::to_string(i) + ",1,S" + std::to_string(i) + ",h\r\nTS,1,1,,\"t\",8272,1," +
                std::to_string(i) + "\r\n";
    TIecConfigText c;
    const std::string error = IecParseConfigText(text, c);
    EXPECT_NE(error.find("строка 1961"), std::string::npos) << error;
    ASSERT_EQ(c.Stations.size(), 980u);
    EXPECT_EQ(c.Stations.back().Name, "S980");
    EXPECT_EQ(c.Stations.back().Ts.size(), 1u);
}

TEST(IecConfigText, AReadReplacesTheStationsAndKeepsThePrmEntries) {
    TIecConfigText c;
    ASSERT_EQ(IecParseConfigText("KP,1,1,A,h\nPRM_T,2404,1000\nKP,2,1,B,h\nPRM_T,2405\n", c), "");
    // The same configuration object is read into again on purpose, to see what of the first text
    // remains.
    ASSERT_EQ(IecParseConfigText("KP,1,1,X,g\n", c), "");
    ASSERT_EQ(c.Stations.size(), 1u);
    EXPECT_EQ(c.Stations[0].Port, 0);  // no PRM_T line: the station's port stays unset
    EXPECT_EQ(c.Prm[0].Port, 2404);
    EXPECT_EQ(c.Prm[0].t0, 1000);
    // The second text has no PRM_T line, so the port and t0 of the entry stay from the first read,
    // but its host follows the new KP line.
    EXPECT_EQ(c.Prm[0].Host, "g");
}

// Every name the reader gives back, double quotes and commas included, is read the same after a
// write: a save of the text never shifts the fields of a signal line or ends the reading.
TEST(IecConfigText, NamesTheReaderGaveSurviveAWriteAndRead) {
    // The fields cover quotes around the whole name, quotes inside it, doubled quotes and commas
    // between inner quotes.
    const char* fields[] = {"\"Pump, main\"", "x\"y,z\"", "say \"hi\"", "a\"b\"c", "\"\"q\"\"", "\"a,\"b\",c\"", "plain"};
    for (const char* field : fields) {
        // The name stands in front of the checked fields, so a wrongly quoted name shifts them.
        // The station after the signals shows whether the reading went on to the end.
        const std::string text = std::string("KP,1,1,S,h\nTS,1001,1,,") + field + ",8272,1,2,1,100,0,1\nTIT,1001,1,," +
                                 field + ",8280,1,3,0,10,0,10,0,10,0,100,1\nKP,2,1,T,h\n";
        TIecConfigText first;
        ASSERT_EQ(IecParseConfigText(text, first), "") << field;
        ASSERT_EQ(first.Stations.size(), 2u) << field;
        TIecConfigText second;
        ASSERT_EQ(IecParseConfigText(IecBuildConfigText(first), second), "") << field;
        ASSERT_EQ(second.Stations.size(), 2u) << field;
        const T_KP& a = first.Stations[0];
        const T_KP& b = second.Stations[0];
        ASSERT_EQ(b.Ts.size(), 1u) << field;
        ASSERT_EQ(b.Ti.size(), 1u) << field;
        // The second read is compared with the first and not with a literal: the point is that a
        // write loses nothing, not how a stray quote is understood.
        EXPECT_EQ(b.Ts[0].Name, a.Ts[0].Name) << field;
        EXPECT_EQ(b.Ts[0].CtrlObj, 100) << field;
        EXPECT_EQ(b.Ts[0].DoublePoint, 1) << field;
        EXPECT_EQ(b.Ti[0].Name, a.Ti[0].Name) << field;
        EXPECT_EQ(b.Ti[0].RawMax, 100) << field;
    }
}

}  // namespace
}  // namespace tarvik::iec_master
