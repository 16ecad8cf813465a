#include "iec/config/arm_signals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/home.h"

namespace tarvik::iec {
namespace {

std::unique_ptr<TTitBound> Bound(double rawMin, double rawMax, double engMin, double engMax) {
    auto b = std::make_unique<TTitBound>();
    b->SetRawDiap(rawMin, rawMax);
    b->SetEngDiap(engMin, engMax);
    return b;
}

TEST(IecArmRec, HandAndCommandAddresses) {
    struct Case {
        std::int32_t sigAsdu, sigObj;
        const char* kks;
        bool hand;
    } cases[] = {{1, 0, "", true}, {0, 5, "", true}, {1, 5, "", false}, {1, 0, "K1", false}};
    for (const Case& c : cases) {
        TArmRec r(1, SignalType::stTS, "Q1", 0);
        r.SetParam(2, c.kks, c.sigAsdu, c.sigObj, 0, 0, nullptr);
        EXPECT_EQ(r.Hand(), c.hand) << c.sigAsdu << " " << c.sigObj << " " << c.kks;
        EXPECT_FALSE(r.PrTU());
    }
    TArmRec r(1, SignalType::stTS, "Q1", 0);
    r.SetParam(2, "", 1, 5, 1, 0, nullptr);
    EXPECT_FALSE(r.PrTU());
    r.SetParam(2, "", 1, 5, 1, 200, nullptr);
    EXPECT_TRUE(r.PrTU());
}

TEST(IecArmRec, ScalesBetweenRawAndEngineeringRanges) {
    TArmRec r(1, SignalType::stTIT, "P1", 0);
    EXPECT_EQ(r.EngToRaw(50), 0);  // no ranges
    EXPECT_DOUBLE_EQ(r.RawToEng(1000), 1000);
    r.SetParam(0, "", 1, 1, 0, 0, Bound(0, 4000, 0, 100));
    EXPECT_EQ(r.EngToRaw(50), 2000);
    EXPECT_EQ(r.EngToRaw(50.01), 2000);  // truncated
    r.SetParam(0, "", 1, 1, 0, 0, Bound(0, 4000, 0, 0));
    EXPECT_EQ(r.EngToRaw(50), 0);
    r.SetParam(0, "", 1, 1, 0, 0, Bound(0, 4000, -50, 50));
    EXPECT_DOUBLE_EQ(r.RawToEng(1000), -25);
    r.SetParam(0, "", 1, 1, 0, 0, Bound(5, 5, -50, 50));
    EXPECT_DOUBLE_EQ(r.RawToEng(1000), 1000);
}

TEST(IecTitBound, LimitsAndNormValue) {
    TTitBound b(true, 0, 4000, 0, 100, 0, 0, 0, 100);
    EXPECT_DOUBLE_EQ(b.LimitAvar(120), 100);
    EXPECT_DOUBLE_EQ(b.LimitAvar(-3), 0);
    EXPECT_DOUBLE_EQ(b.LimitEng(42), 42);
    EXPECT_DOUBLE_EQ(b.NormValue(false), 2000);
    EXPECT_DOUBLE_EQ(b.NormValue(true), 2000);  // the middle of the raw range
    EXPECT_DOUBLE_EQ(b.CalcStepRaw(5), 200);
    b.SetRawDiap(0, 0);
    EXPECT_DOUBLE_EQ(b.NormValue(false), 50);
    b.SetValue(0, 4000, 0, 100, 20, 40, 0, 100);
    EXPECT_DOUBLE_EQ(b.NormValue(false), 1200);  // the middle of the warning range, 30, taken to raw
    EXPECT_EQ(b.toTxtString(), " 0.00/100.00/20.00/40.00/0.00/100.00");
    EXPECT_DOUBLE_EQ(TTitBound(false, 1, 2, 3, 4, 5, 6, 7, 8).RawMax, 0);
}

TEST(IecArmRec, TextLines) {
    TArmRec ts(1, SignalType::stTS, "Q1", 0);
    ts.fl.Reset();
    ts.SetParam(2, "K1", 1, 100, 1, 200, nullptr);
    EXPECT_EQ(ts.ToStringFile(true), "TS,1,2,K1,\"Q1\",0,1,100,1,200");
    EXPECT_EQ(ts.ToStringFile(false), "TS,1,2,K1,\"Q1\",0,1,100,0,0");
    EXPECT_EQ(ts.ToStringFileSost(), "TS,1,\"Q1\",1");

    TArmRec tit(3, SignalType::stTIT, "P", 0);
    EXPECT_EQ(tit.fl.Flags(), 0xE000);  // the three "absent" bits
    tit.SetParam(4, "", 1, 7, 0, 0, Bound(0, 4000, -50, 50.5));
    EXPECT_EQ(tit.ToStringFile(true),
              "TIT,3,4,,\"P\",57344,1,7,  -50.0000,   50.5000,    0.0000,    0.0000,    0.0000,    0.0000,"
              "    0.0000, 4000.0000");
    EXPECT_EQ(tit.ToStringFileSost(), "TIT,3,\"P\",0.0");

    TArmRec ver(1, SignalType::stVER, "v", 0);
    EXPECT_EQ(ver.ToStringFile(true), "");
    EXPECT_EQ(ver.ToStringFileSost(), "VER,1,\"v\",");
}

TEST(IecArmRec, DisplayLines) {
    TArmRec ts(1, SignalType::stTS, "Выключатель Q1", 0);
    ts.fl.Reset();
    ts.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_CifAdd);
    ts.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_KpAbsent);
    ts.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_RepName);
    ts.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_Invers);
    ts.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_PrDisp);
    ts.SetParam(2, "K1", 0x1A, 0, 1, 0xC8, nullptr);
    EXPECT_EQ(
        ts.ToString(0),
        "TS  (  1)(  2) Выключатель Q1           K1                    001A      0  0001 0000C8   Cif (.К.)  "
        "N   И  Д ");
    EXPECT_EQ(ts.ToString(1), "TS  (  1)(  2) Выключатель Q1           диапазоны не заданы ");

    TArmRec tit(1, SignalType::stTIT, "P", 0);
    tit.fl.Op(TFlagOperation::FSet, TBitFlagArm::bfl_PrRaw);
    tit.SetParam(0, "", 0, 0, 0, 0, std::make_unique<TTitBound>(true, 0, 4000, 0, 100, 10, 90, 5, 95));
    EXPECT_EQ(
        tit.ToString(1),
        "TIT (  1)(  0) P                         1    5.00    10.00    90.00    95.00     0.00   100.00     "
        "0.00  4000.00");
    // no KKS, addresses 0, source unknown, the three "absent" marks, raw mode, no display marks
    EXPECT_EQ(tit.ToString(0), "TIT (  1)(  0) P" + std::string(24, ' ') + std::string(20, ' ') +
                                   "     0      0     0      0   ??? (cКx)      R  ??");
}

TEST(IecArmKeywords, ReadAndWrite) {
    struct Case {
        const char* keyword;
        SignalType st;
    } reads[] = {
        {"SST", SignalType::stSST},     {"SS", SignalType::stSS},     {"KP", SignalType::stKP},
        {"TS", SignalType::stTS},       {"TIT", SignalType::stTIT},   {"TI", SignalType::stTIT},
        {"PER", SignalType::stPER},     {"TSRU", SignalType::stTSRU}, {"PBTPU", SignalType::stSystem},
        {"CHAN", SignalType::stSystem}, {"VER", SignalType::stVER},   {"ts", SignalType::stErr},
        {"", SignalType::stErr}};
    for (const Case& c : reads) EXPECT_EQ(KpKeywordToSignalType(c.keyword), c.st) << c.keyword;
    EXPECT_EQ(SignalTypeToKeyword(SignalType::stTIT), "TIT");
    EXPECT_EQ(SignalTypeToKeyword(SignalType::stTSRU), "RU");
    for (SignalType st : {SignalType::stPER, SignalType::stSystem, SignalType::stErr})
        EXPECT_EQ(SignalTypeToKeyword(st), "?????");
    EXPECT_EQ(KpAddrKindText(KpTypeAddr::kpta_KP), "IECk");
    EXPECT_EQ(KpAddrKindText(KpTypeAddr::kpta_Empty), "????");
}

// The table refuses the record past its capacity and logs it; the process goes on.
TEST(IecArmSignals, FullTableRefusesTheRecordAndLogsIt) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "tarvik_iec_arm_full";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home.string());
    TArmSignals table;
    for (int i = 0; i < kMaxArmSignals; ++i)
        ASSERT_NE(table.AddRec(1, SignalType::stTS, "T" + std::to_string(i), 0), nullptr);
    EXPECT_EQ(table.AddRec(1, SignalType::stTS, "Лишний", 0), nullptr);
    EXPECT_EQ(table.Count(), kMaxArmSignals);
    std::ifstream log(home / "log_service.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find(std::to_string(kMaxArmSignals)), std::string::npos) << text.str();
    table.Clear();
    EXPECT_NE(table.AddRec(1, SignalType::stTS, "again", 0), nullptr);
    std::filesystem::remove_all(home);
}

TEST(IecArmSignals, LookupsAndSwap) {
    TArmSignals table;
    TArmRec* a = table.AddRec(1, SignalType::stTS, "A", 0);
    TArmRec* b = table.AddRec(2, SignalType::stTIT, "B", 0);
    a->SetParam(7, "KA", 1, 10, 1, 110, nullptr);
    b->SetParam(8, "KB", 1, 20, 1, 120, nullptr);
    EXPECT_EQ(table.FindRec(2, SignalType::stTIT, "B"), b);
    EXPECT_EQ(table.FindRec(2, SignalType::stTS, "B"), nullptr);
    std::int32_t ind = 9;
    EXPECT_EQ(table.FindRec("KB", ind), b);
    EXPECT_EQ(ind, 1);
    ind = 9;
    EXPECT_EQ(table.FindRec("KC", ind), nullptr);
    EXPECT_EQ(ind, 9);
    EXPECT_EQ(table.FindRec(1, 110), a);
    EXPECT_EQ(table.FindRec(1, 10), nullptr);
    EXPECT_TRUE(table.isPresent(2, 8));
    EXPECT_FALSE(table.isPresent(2, 7));
    table.SwapRec(0, 1);
    EXPECT_EQ(table.GetRec(0), b);
    EXPECT_EQ(table.GetRec(2), nullptr);
    EXPECT_EQ(table.GetRec(-1), nullptr);
    a->SetManualSt();
    EXPECT_EQ(a->st(), SignalType::stTSRU);
}

}  // namespace
}  // namespace tarvik::iec
