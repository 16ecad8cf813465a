// Damaged project files: reading ends at the damage without a crash, keeps only complete tags
// and entries, and says where it stopped.

#include <functional>

#include "core/project/tests/project_test_util.h"
#include "platform/rtl/codepage.h"

namespace tarvik::core::testing {
namespace {

const char* const kNames[] = {"", "Насос1", "Давление", "Задвижка"};

// Tags 1..Total carry their full names; the tags after them hold nothing.
void ExpectWholeTags(std::int32_t total) {
    ASSERT_EQ(Store().Total, total);
    for (std::int32_t n = 1; n <= 3; ++n) {
        const Tx2& t = Store().Tags[n];
        if (n <= total) {
            EXPECT_EQ(t.perem.str(), kNames[n]) << n;
        } else {
            EXPECT_TRUE(t.perem.empty()) << n;
            EXPECT_EQ(t.slot, 0) << n;
            EXPECT_TRUE(t.font.Name.empty()) << n;
        }
    }
}

TEST_F(ProjectFileTest, DamagedFilesEndReadingAtTheDamage) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(Lines&)> edit;
        int row;     // section where reading ended
        bool error;  // a damaged line (else the file just ended)
        std::int32_t total;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"text for a number inside a tag record", [](Lines& l) { l[FindLine(l, "Tahoma") - 3] = "abc"; }, 8,
         true, 1, [] { EXPECT_EQ(ProjectSettings().Slave_address, 0); }},
        {"tag count larger than the records that follow", [](Lines& l) { l[FindLine(l, "3")] = "1000"; }, 8,
         true, 3, [] { EXPECT_EQ(Store().OPC_server_count, 0); }},
        {"tag count above the store's capacity", [](Lines& l) { l[FindLine(l, "3")] = "25102"; }, 7, true, 0,
         [] {}},
        {"file cut inside the second tag record", [](Lines& l) { l.resize(FindLine(l, "Tahoma") + 2); }, 8,
         false, 1, [] { EXPECT_EQ(ProjectSettings().IEC104_k, 12); }},
        {"text for a number in the guarded part", [](Lines& l) { l[FindLine(l, "2404")] = "x2404"; }, 24,
         true, 3,
         [] {
             EXPECT_EQ(ProjectSettings().Slave_address, 7);
             EXPECT_TRUE(ProjectSettings().IEC104_enabled);
             EXPECT_EQ(ProjectSettings().IEC104_port, 0);
             EXPECT_TRUE(Store().Tags[1].Obj_Rus_Name.empty());  // the next section is not read
         }},
        {"table count larger than its entries",
         [](Lines& l) { l[FindLine(l, "Matrikon.OPC.Simulation.1") - 1] = "5"; }, 13, true, 3,
         [] { EXPECT_EQ(Store().OPC_server_count, 2); }},
        {"number out of range", [](Lines& l) { l[FindLine(l, "8043")] = "99999999999"; }, 44, true, 3,
         [] { EXPECT_EQ(Store().Scheme_file_count, 2); }},
        {"file cut inside a user entry", [](Lines& l) { l.resize(FindLine(l, "oper") + 3); }, 53, false, 3,
         [] {
             EXPECT_EQ(Store().User_count, 0);  // the cut entry is not kept
             EXPECT_EQ(Store().Connector_count, 1);
             EXPECT_EQ(ProjectSettings().IEC104_t0, 30);  // later settings: zero, then adjusted
             EXPECT_TRUE(ProjectSettings().Keep_raw_texts);
         }},
        {"huge table count at the end of the file",
         [](Lines& l) {
             const std::size_t i = FindLine(l, "15") - 5;  // count of the periodic archives
             l[i] = "2147483647";
             l.resize(i + 9);
         },
         88, false, 3, [] { EXPECT_EQ(Store().Retro_count, 2); }},
        {"scrambled script text not hexadecimal",
         [](Lines& l) {
             std::string& s = l[FindLine(l, "ps1") + 2];
             s[5] = 'Z';
         },
         102, true, 3,
         [] {
             EXPECT_EQ(Store().Ps_script_count, 0);
             EXPECT_EQ(ProjectSettings().Ps_key1, 123);
             EXPECT_TRUE(Store().Tags[1].Tag_for_TU.empty());
             EXPECT_FALSE(ProjectSettings().History_alarms_any);  // no final adjustments
         }},
        {"file cut in the middle of a scheme element", [](Lines& l) { l.resize(FindLine(l, "txt") + 2); }, 57,
         false, 3,
         [] {
             EXPECT_EQ(Store().Schemes[1].Kol_change_gr_prim, 1);
             EXPECT_EQ(Store().Schemes[2].Kol_change_gr_prim, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store().Reset();
        ProjectSettings().Reset();
        const TProjectReadResult r = ReadEdited("full.gpr", c.edit);
        EXPECT_EQ(r.error, c.error) << r.message;
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(c.error ? r.row : r.eof_row, c.row) << r.message;
        if (c.error) {
            EXPECT_GT(r.line, 0);
        }
        ExpectWholeTags(c.total);
        c.check();
    }
}

TEST_F(ProjectFileTest, ReadingStopLineGoesToTheServiceLog) {
    ReadEdited("full.gpr", [](auto& l) { l[FindLine(l, "2404")] = "x2404"; });
    const std::string log = rtl::AnsiToUtf8(ReadBytes(Tmp("log_service.txt")));
    EXPECT_NE(log.find("edited.gpr"), std::string::npos) << log;
    EXPECT_NE(log.find("раздел 24"), std::string::npos) << log;
}

// Number lines made text, and the file cut after a line: no crash, only whole tags. Every line
// of the head and the tag records, then every 7th line.
TEST_F(ProjectFileTest, AnyDamagedOrCutLineKeepsOnlyWholeTags) {
    const std::vector<std::string> lines = SplitLines(ReadBytes(Fixture("full.gpr")));
    auto isNumber = [](const std::string& l) {
        return !l.empty() && l.find_first_not_of("-0123456789 .E+") == std::string::npos;
    };
    for (std::size_t i = 0; i < lines.size(); i += i < 200 ? 1 : 7) {
        for (const bool cut : {false, true}) {
            if (!cut && !isNumber(lines[i])) continue;
            SCOPED_TRACE(::testing::Message() << "line " << i + 1 << (cut ? " cut" : " damaged"));
            const TProjectReadResult r = ReadEdited("full.gpr", [&](auto& l) {
                if (cut) {
                    l.resize(i);
                } else {
                    l[i] = "x";
                }
            });  // the reader starts from an empty store
            if (cut) {
                EXPECT_FALSE(r.error);  // a short file is no damage
                EXPECT_FALSE(r.complete);
            }
            const std::int32_t total = Store().Total;
            ASSERT_GE(total, 0);
            ASSERT_LE(total, 3);
            for (std::int32_t n = 1; n <= 3; ++n) {
                ASSERT_EQ(Store().Tags[n].perem.str(), n <= total ? kNames[n] : "") << n;
            }
        }
    }
}

}  // namespace
}  // namespace tarvik::core::testing
