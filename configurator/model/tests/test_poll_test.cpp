// The test poll's side that needs no peer: decoding edge cases from hand-made reads, the alarm
// slot and the redundancy lines, writes from the partner and the write queue's order; the
// redundancy link's receiver against cut, flooding and foreign streams; the channel rows.
#include "configurator/model/test_poll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "configurator/model/prozr_channels.h"
#include "configurator/model/reserv.h"
#include "platform/rtl/textfile.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

// One device, group 1: holding registers 10..13, tags at 10 (UINT32, order 1), 12 (UINT16), 14
// (start + length) and 20 (outside); slots numbered as the engine numbers them.
struct TPollFixture : ::testing::Test {
    void SetUp() override {
        t = std::make_unique<modbus::TModbusTables>();
        modbus::TModBus_dev& d = t->ModBus_dev[1];
        d.Name = "D";
        d.Group_of_REG.resize(3);
        d.Takt_Oprosa.assign(3, 1);
        d.Kol_Groups_REG_MB = 2;
        modbus::TREG_MB& g = d.Group_of_REG[1];
        g.NachReg_Xxxx = 10;
        g.DlinaZaprosa_Xxxx = 4;
        g.Type_OF_REG = 4;
        const std::int32_t regs[] = {10, 12, 14, 20}, types[] = {2, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            modbus::TTAG_REG& tag = g.TagS[++g.Kol_TagS];
            tag.Name_Tag = "T" + std::to_string(i + 1);
            tag.Nomer_Regist = regs[i];
            tag.Type_4xxx = types[i];
            tag.Rasp_WORDS_r = 1;
            tag.Mnogitel = 1;
        }
        t->Kol_ModBus_dev = 1;
        modbus::NumberTags(*t);
        poll = std::make_unique<TTestPoll>(*t);
    }
    modbus::TGroupReadResult Read(std::vector<std::int32_t> words, bool failed = false) {
        modbus::TGroupReadResult r;
        r.NomerPC = 1;
        r.Tekush_Nomer_REGISTRA_MB = 1;
        r.Tekush_Alarm = failed;
        r.General_Alarm = failed;
        r.Kol_REG = failed ? 0 : static_cast<std::int32_t>(words.size());
        for (std::size_t k = 0; k < words.size(); ++k) r.REG_TO_OPC[k + 1] = words[k];
        return r;
    }
    std::int32_t Slot(int i) const { return t->ModBus_dev[1].Group_of_REG[1].TagS[i].Nomer_IN_Values; }
    std::unique_ptr<modbus::TModbusTables> t;
    std::unique_ptr<TTestPoll> poll;
};

TEST_F(TPollFixture, TagsWithoutAWordOfTheAnswerAreBadAndFailuresKeepValues) {
    poll->Take(Read({1, 2, 7, 9}));
    const auto rows = poll->TagStates(1);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value, "131073");
    EXPECT_EQ(rows[1].value, "7");
    EXPECT_EQ(rows[2].status, "Bad");  // register 14 = start + length: no word of this read
    EXPECT_EQ(rows[2].error, "нет данных в ответе");
    EXPECT_EQ(rows[1].status, "Good");
    EXPECT_EQ(poll->Value(t->ModBus_dev[1].Poz_Alarm), 0);
    // A short answer: the two-word tag lacks its second word.
    poll->Take(Read({5}));
    EXPECT_EQ(poll->TagStates(1)[0].status, "Bad");
    EXPECT_EQ(poll->TagStates(1)[0].value, "131073");
    poll->Take(Read({}, true));
    EXPECT_EQ(poll->TagStates(1)[1].value, "7");
    EXPECT_EQ(poll->TagStates(1)[1].status, "Bad");
    EXPECT_EQ(poll->Value(t->ModBus_dev[1].Poz_Alarm), 1);
}

TEST_F(TPollFixture, RedundancyLinesOnlyForChangesAndTheReserveDropsReads) {
    poll->Take(Read({1, 2, 7, 9}));
    EXPECT_EQ(poll->TakeReservText(), "");  // redundancy off
    t->Use_Reserv = true;
    poll->Take(Read({1, 2, 8, 9}));
    const std::string first = poll->TakeReservText();
    EXPECT_NE(first.find(std::to_string(Slot(2)) + ",8,0,"), std::string::npos) << first;
    EXPECT_EQ(first.find(std::to_string(Slot(1)) + ","), std::string::npos) << first;  // unchanged
    poll->Take(Read({1, 2, 8, 9}));
    EXPECT_EQ(poll->TakeReservText(), "");
    t->Role_reserv = 1;
    t->Main_server_is_Work_m = true;
    EXPECT_FALSE(poll->Take(Read({3, 3, 3, 3})));
    EXPECT_EQ(poll->TagStates(1)[1].value, "8");
}

TEST_F(TPollFixture, PartnerWritesQueueOldestFirstWholeAndSlotsWithoutGroupAreRefused) {
    t->Opros_is_Work = true;
    EXPECT_TRUE(poll->Write_From_reserv(Slot(1), 1, 5));
    EXPECT_TRUE(poll->Write_From_reserv(Slot(2), 2, 5));
    EXPECT_TRUE(poll->Write_From_reserv(Slot(2), 3, 5));
    EXPECT_FALSE(poll->Write_From_reserv(t->ModBus_dev[1].Poz_Alarm, 1, 5));  // the alarm slot has no group
    EXPECT_FALSE(poll->Write_From_reserv(15000, 1, 5));
    EXPECT_EQ(t->Writes.Slot().VALUE_TO_WRITE, 1);
    std::vector<double> served;
    for (int k = 0; k < 3 && t->Writes.SlotDevice() != 0; ++k) {
        const modbus::TBuferWrite w = t->Writes.Slot();
        served.push_back(w.VALUE_TO_WRITE);
        EXPECT_EQ(w.nomer_Group_of_REG, 1);
        t->Writes.FreeSlot();
        poll->TakeQueuedWrite();
    }
    EXPECT_EQ(served, (std::vector<double>{1, 2, 3}));
}

// Poll threads append "#SEPAMNEW#" while the timer takes the text: no line is lost or torn.
TEST_F(TPollFixture, RedundancyTextSharedWithPollThreads) {
    constexpr int kNotices = 2000;
    std::thread writer([this] {
        for (int k = 0; k < kNotices; ++k) poll->SepamNew();
    });
    std::string all;
    while (all.size() < kNotices * 12u) all += poll->TakeReservText();
    writer.join();
    all += poll->TakeReservText();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = all.find("#SEPAMNEW#\r\n", at)) != std::string::npos; at += 12) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(kNotices));
    EXPECT_EQ(all.size(), kNotices * 12u);
}

struct TLinkFixture : ::testing::Test {
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvik_reserv_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "osc");
        s.IP_adr_Reserv_komp = "10.0.0.2";
        link = std::make_unique<TReservLink>(s, dir / "osc", [this](std::int32_t slot, double v) { writes.emplace_back(slot, v); });
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    std::size_t Files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "osc"), {})); }
    fs::path dir;
    TReservSettings s;
    std::unique_ptr<TReservLink> link;
    std::vector<std::pair<std::int32_t, double>> writes;
};

TEST_F(TLinkFixture, CutFloodingAndForeignStreamsChangeNothing) {
    link->Receive("t,12,1.5\r\nt,0,3\r\n", "10.0.0.9");  // not the reserve
    link->Receive("!!abcd!!xyz!END!", "10.0.0.9");
    EXPECT_TRUE(writes.empty());
    link->Receive("t,15001,2\r\nt,12,1\r\n", "10.0.0.2");  // past 15000 ends the text
    EXPECT_TRUE(writes.empty());
    link->Receive("t,12,1.5\r\nt,0,3\r\nt,13,x\r\nt,14,9", "10.0.0.2");
    EXPECT_EQ(writes, (std::vector<std::pair<std::int32_t, double>>{{12, 1.5}, {13, 0}}));
    link->Receive("!!cut!!part", "10.0.0.2");  // no "!END!"
    link->Receive(std::string(2 << 20, 'x'), "10.0.0.2");  // 2 MB at once
    link->Receive("!END!", "10.0.0.2");
    EXPECT_EQ(Files(), 0u);
    link->Receive("!!ab!!xyz!END!", "10.0.0.2");  // the pair lies too early
    link->Receive("!!..!!xyz!END!", "10.0.0.2");
    EXPECT_EQ(Files(), 0u);
    link->Receive("!!abcd!!xyz!END!", "10.0.0.2");
    EXPECT_EQ(Files(), 1u);
    // With no reserve address set, nobody may write.
    TReservLink open(TReservSettings{}, dir / "osc", [this](std::int32_t slot, double v) { writes.emplace_back(slot, v); });
    open.Receive("t,12,1.5\r\n", "");
    EXPECT_EQ(writes.size(), 2u);
}

TEST_F(TLinkFixture, DatedListHoldsTheNewestOldestFirst) {
    const auto now = fs::file_time_type::clock::now();
    for (int k = 0; k < 600; ++k) {
        const fs::path f = dir / "osc" / ("f" + std::to_string(k));
        std::ofstream(f) << k;
        fs::last_write_time(f, now - std::chrono::seconds(600 - k));
    }
    EXPECT_FALSE(link->Receive("d", "10.0.0.7"));
    const std::string list = link->Step("");
    EXPECT_TRUE(list.starts_with("#FILESBEGIN#\r\nf99\r\nf100\r\n")) << list.substr(0, 60);
    EXPECT_TRUE(list.ends_with("f599\r\n#FILESEND#\r\n"));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 503);  // 501 names and the two marks
    link->Receive("#GET#../../etc/passwd", "10.0.0.7");
    EXPECT_EQ(link->Step("x"), "x");  // nothing queued
}

// The exchange-log switch is asked at every event: turned on after the link was made, the
// link's events reach reserv_osn.txt beside it; off, nothing is written.
TEST_F(TLinkFixture, EventsAreLoggedWhileTheExchangeLogIsOn) {
    bool logOn = false;
    TReservLink logged(s, dir / "osc", [](std::int32_t, double) {}, dir, [&logOn] { return logOn; });
    logged.SetConnectionCount([] { return 1; });
    logged.Receive("!!abcd!!xyz!END!", "10.0.0.2");
    EXPECT_FALSE(fs::exists(dir / "reserv_osn.txt"));
    logOn = true;
    logged.Receive("!!efgh!!xyz!END!", "10.0.0.2");
    logged.Receive("#GET#abcd\r\n", "10.0.0.2");
    EXPECT_NE(logged.Step(""), "");
    std::string log;  // in the ANSI code page, as every text of the link
    ASSERT_TRUE(rtl::ReadTextFile(dir / "reserv_osn.txt", log));
    for (const char* line : {" найден 1-й !  ", " stt !!efgh!!xyz!END!", " принят конец файла ", " filename_t efgh",
                             " файл сохранен ", " #GET# abcd", " Must_send_to_reserv_ONE_file abcd",
                             " begin SendText #NEWFILE# 1", " ActiveConnections 1", " SendStream abcd 1"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(ChannelRowsTest, BadRowsAreNamedAndGoodOnesTaken) {
    const std::vector<TChannelRow> rows = {
        {"5000", "/dev/ttyS1", "x", "a"}, {"5000", "/dev/ttyS2", "", "b"}, {"5001", "", "", "c"},
        {"0", "p", "", ""},               {"", "", "", ""},                  {"5002", "10.0.0.5:502", "3000", "d"}};
    const auto problems = Check_channel_rows(rows);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("Строка 2"), std::string::npos);
    EXPECT_NE(problems[1].find("Строка 3"), std::string::npos);
    EXPECT_NE(problems[2].find("Строка 4"), std::string::npos);
    modbus::TModbusTables t;
    Apply_channel_rows(t, {rows[0], rows[4], rows[5]});
    ASSERT_EQ(t.Kol_List_Of_Sootv, 2);
    EXPECT_EQ(t.List_Of_Sootv[1].TimeOut, 1000);
    EXPECT_TRUE(Is_Prozr_port(t, 5002));
    std::vector<TChannelRow> many(901, TChannelRow{"", "p", "", ""});
    for (std::size_t k = 0; k < many.size(); ++k) many[k][0] = std::to_string(1000 + k);
    EXPECT_EQ(Check_channel_rows(many).size(), 1u);
    // Three devices on one serial port and one on 10.0.0.5:502: two poll ports.
    for (int d = 1; d <= 4; ++d) t.ModBus_dev[static_cast<std::size_t>(d)].Port = "/dev/ttyS0";
    t.ModBus_dev[4].RTU_TCP = 1;
    t.ModBus_dev[4].IP_adress = "10.0.0.5";
    t.ModBus_dev[4].PortTCP = 502;
    t.Kol_ModBus_dev = 4;
    const auto ports = Make_List_Of_Ports(t);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].Name, "10.0.0.5:502");
}

}  // namespace
}  // namespace tarvik::conf
