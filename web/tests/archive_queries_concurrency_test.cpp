// Archive documents on a SQLite archive while its writer threads write: threads asking for the
// change and event documents share the one read connection (queued on its slot) and never the
// writer's connection; every answer is JSON and the rows the writer adds show up.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/archive/archive_read.h"
#include "core/archive/tests/archive_fixture.h"
#include "tests/peers/wait.h"
#include "web/operators/archive_queries.h"

namespace tarvik::web::test {
namespace {

class ArchiveQueriesConcurrencyTest : public core::test::ArchiveFixture {};

TEST_F(ArchiveQueriesConcurrencyTest, ReadersShareTheSlotWhileTheWriterWrites) {
    rtl::SetNowSource(nullptr);
    AddArchiveDb("sqlite-3", "", 0, "arch.db", "");
    core::Tx2& t = AddTag("T1", false, 1, core::kQualityGood);
    t.archiv_to_bd = true;
    t.archiv_to_bd_on_changing = true;
    core::Start_archive_threads();
    ASSERT_EQ(core::Archive_read_count(), 1);
    const auto rows = [] {
        TLines lines;
        Web_archive_json("arch_chg_z", "rh[]=T1", lines, -1);
        const auto doc = nlohmann::json::parse(JoinLines(lines), nullptr, false);
        return doc.is_array() ? static_cast<int>(doc.size()) : -1;
    };
    // The writer has made its tables once the document answers.
    ASSERT_TRUE(peers::WaitUntil([&] {
        try {
            return rows() >= 0;
        } catch (const TArchiveQueryError&) {
            return false;  // no table yet
        }
    }));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, answers{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            while (!stop) {
                TLines lines;
                try {
                    Web_archive_json(i % 2 ? "arch_ev" : "chart_chg_z", "rh[]=T1", lines, -1);
                } catch (const std::exception&) {
                    ++bad;
                }
                if (!nlohmann::json::accept(JoinLines(lines))) ++bad;
                ++answers;
            }
        });
    }
    for (int k = 1; k <= 50; ++k) {
        core::Add_chg_insert(t.id_p, core::kQualityGood, k, rtl::Now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(peers::WaitUntil([&] { return rows() >= 50; })) << rows();
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(answers.load(), 4);
    core::Stop_archive_threads();
}

}  // namespace
}  // namespace tarvik::web::test
