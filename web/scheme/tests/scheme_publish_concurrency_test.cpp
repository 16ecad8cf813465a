// Web threads and the acknowledgement read the scheme lists while the builder publishes them:
// every scheme a reader sees is either untouched or finished, and group pages appear whole.
#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "core/consumers/alarms.h"
#include "core/project/project_file.h"
#include "core/service/tag_groups.h"
#include "web/scheme/scheme_builder.h"
#include "web/scheme/tests/scheme_fixture.h"

namespace tarvik::web::test {
namespace {

constexpr int kSchemes = 40;
constexpr int kLines = 60;

// A copy of scheme n taken under the schemes lock held shared, as the readers of the store take
// it; false when there is no scheme n.
bool StoredScheme(std::int32_t n, core::TList_schemes& scheme) {
    std::shared_lock lock(core::Schemes_lock());
    const core::TStore& store = core::Store();
    if (n < 1 || n > store.Scheme_count || n >= static_cast<std::int32_t>(store.Schemes.size())) return false;
    scheme = store.Schemes[n];
    return true;
}

TEST_F(SchemeTest, ReadersSeeSchemesUntouchedOrFinished) {
    core::Tx2& k = Member("K", "Объект", "Узел", "k");
    k.diskr_perem = true;
    k.Kvitir1 = true;
    core::Build_tag_groups();
    std::vector<std::string> lines(kLines, R"~(<rect id="K_on" style="opacity: 1;"/>)~");
    for (int i = 1; i <= kSchemes; ++i) Scheme("s" + std::to_string(i), lines).Show_by_group = i == 1;
    GroupPage("g.html", "s1", "Объект", "Узел");

    std::atomic<bool> done{false};
    auto reader = [&] {
        while (!done.load()) {
            for (int n = 1; n <= kSchemes + 1; ++n) {
                core::TList_schemes s;
                if (!StoredScheme(n, s)) continue;
                ASSERT_EQ(s.SVG.size(), static_cast<std::size_t>(kLines));
                if (!s.is_prepare) {
                    ASSERT_EQ(s.SVG.back(), lines.back());
                    continue;
                }
                ASSERT_NE(s.SVG.back().find("<animate"), std::string::npos);
                ASSERT_EQ(s.Kol_tx_a, 1);
                ASSERT_EQ(s.tx_a.size(), 2u);
                ASSERT_TRUE(s.Is_need_kvitir_t);
            }
            core::Kvitir_scheme_alarms(kSchemes + 1, 0);
        }
    };
    std::thread r1(reader), r2(reader);
    Build_scheme_pages();
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(core::Store().Scheme_count, kSchemes + 1);
    EXPECT_EQ(core::Store().User_schemes[1].Link_to_sheme_svg, kSchemes + 1);
    EXPECT_TRUE(core::Store().Schemes[kSchemes + 1].is_prepare);
}

// A save (/save_config.php) and a tag edit (/newparam.php) while the builder runs: the save reads the
// scheme lists under the schemes lock, the builder reads tag settings under the project edit lock
// (run under TSan to see the difference).
TEST_F(SchemeTest, SaveAndTagEditsRunBesideTheBuilder) {
    core::Tx2& t = Tag("T");
    t.format_v = "0.0";
    std::vector<std::string> lines(kLines, R"~(<text id="x">{{val.T}}</text><rect id="T"/>)~");
    for (int i = 1; i <= kSchemes; ++i) Scheme("s" + std::to_string(i), lines);

    std::atomic<bool> done{false};
    // Saves and edits come again and again, each after a short pause, as requests do: the lock is
    // not fair, so back-to-back holders could keep the builder out for minutes.
    std::thread saver([&] {
        while (!done.load()) {
            EXPECT_NE(core::ProjectFileText().find("s1"), std::string::npos);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread editor([&] {
        for (int i = 0; !done.load(); ++i) {
            {
                std::lock_guard edit(core::ProjectEditLock());
                t.format_v = i % 2 ? "0.00" : "0.0";
                t.Rus_name = "Имя " + std::to_string(i);
                t.unit_of_measure = i % 2 ? "кПа" : "МПа";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    Build_scheme_pages();
    done = true;
    saver.join();
    editor.join();
    for (int n = 1; n <= kSchemes; ++n) EXPECT_TRUE(core::Store().Schemes[n].is_prepare);
}

}  // namespace
}  // namespace tarvik::web::test
