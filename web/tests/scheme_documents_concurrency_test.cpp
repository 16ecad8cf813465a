// Pages and documents read while other threads change what they show: the alarm update rebuilds
// the alarm list, and the page builder publishes finished schemes and appends group pages.
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/values/source_path.h"
#include "tests/peers/wait.h"
#include "web/operators/alarm_documents.h"
#include "web/operators/scheme_pages.h"
#include "web/operators/tag_documents.h"
#include "web/tests/scheme_documents_fixture.h"

namespace tarvik::web::test {
namespace {

using SchemeDocumentsConcurrencyTest = SchemeDocumentsTest;

// Runs `read` on three threads until `write` has run `passes` times and the readers have read a
// hundred times; a loaded machine may give the readers their turns late, so the writer goes on
// for them up to the wait bound.
template <class Read, class Write>
void ReadWhileWriting(Read read, Write write, int passes) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                read();
                ++reads;
            }
        });
    const auto end = std::chrono::steady_clock::now() + peers::kWaitBound;
    for (int pass = 0; pass < passes || (reads < 100 && std::chrono::steady_clock::now() < end); ++pass)
        write(pass);
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_GE(reads, 100);
}

void ExpectJson(const TLines& lines) {
    const std::string text = JoinLines(lines);
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
}

TEST_F(SchemeDocumentsConcurrencyTest, AlarmReadersDuringRebuildsGetAWholeDocument) {
    std::vector<core::Tx2*> tags;
    for (int i = 1; i <= 20; ++i)
        tags.push_back(&LimitTag("P" + std::to_string(i), "Давление " + std::to_string(i)));
    ReadWhileWriting(
        [] {
            TLines lines;
            Web_alarms_json(lines);
            const auto doc = nlohmann::json::parse(JoinLines(lines), nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << JoinLines(lines);
            if (!doc.contains("locked")) {
                EXPECT_EQ(doc["total"], doc["records"].size());
            }
        },
        [&](int pass) {
            for (std::size_t i = 0; i < tags.size(); ++i) SetTagValue(*tags[i], (pass + i) % 3 ? "7" : "1");
            core::Update_Alarms();
            if (pass % 7 == 0) core::Kvitir_all_alarms(0);
        },
        200);
}

TEST_F(SchemeDocumentsConcurrencyTest, PagesReadWhileTheBuilderPublishes) {
    auto& s = core::Store();
    s.Schemes.shrink_to_fit();  // appending reallocates the table
    Scheme("main", "Главная");
    Scheme("pump", "Насосная");
    Tag("T1", "1.5");
    Tag("K1", "1", true).Kvitir1 = true;
    ReadWhileWriting(
        [] {
            TLines lines;
            ASSERT_TRUE(Web_scheme_values_json("1", lines));
            ExpectJson(lines);
            lines.clear();
            Web_user_permission_json(0, lines);
            ExpectJson(lines);
            const std::string page = Web_page("/", 0).body;
            EXPECT_TRUE(page.ends_with("</body>\r\n</html>\r\n"));
        },
        [&](int pass) {
            // As the builder publishes: a finished copy swapped in, a group page appended.
            core::TList_schemes done;
            done.Name_sh = "main";
            done.SVG = {"<svg>", "<text>{{val.T1}}</text>", "</svg>"};
            done.tx_a = {0, 1, 2};
            done.Kol_tx_a = 2;
            done.is_prepare = true;
            std::unique_lock lock(core::Schemes_lock());
            if (pass % 2)
                s.Schemes[1] = core::TList_schemes{};
            else
                s.Schemes[1] = std::move(done);
            s.Schemes[1].Name_sh = "main";
            if (s.Scheme_count < 40) {
                s.Schemes.emplace_back().Name_sh = "group" + std::to_string(s.Scheme_count);
                s.Scheme_count = static_cast<std::int32_t>(s.Schemes.size()) - 1;
            }
        },
        200);
}

// all.json and rus_names_j, kept between requests, read on several threads while values change
// through the source path: every text is whole, and afterwards the kept text is the fresh one.
TEST_F(SchemeDocumentsConcurrencyTest, KeptTagDocumentsAreWholeWhileValuesChange) {
    for (int i = 1; i <= 50; ++i) Tag("A" + std::to_string(i), std::to_string(i), i % 2 == 0, "Имя");
    ReadWhileWriting(
        [] {
            for (const std::string& text : {Web_all_json_text(), Web_rus_names_json_text()})
                EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
        },
        [](int pass) {
            const std::int32_t n = pass % 50 + 1;
            core::SetNewValueToPeremNomer("A" + std::to_string(n), n, std::string(pass % 7 + 1, '5'), 0, 0,
                                          core::kQualityGood, rtl::Now(), rtl::Now());
            if (pass % 10 == 0)
                core::Store().Tags[n].UpdateValue([&](core::Tx2& t) { t.unit_of_measure = std::to_string(pass); });
        },
        500);
    TLines lines;
    Web_all_json(lines);
    EXPECT_EQ(Web_all_json_text(), JoinLines(lines));
    lines.clear();
    Web_rus_names_json(lines);
    EXPECT_EQ(Web_rus_names_json_text(), JoinLines(lines));
}

}  // namespace
}  // namespace tarvik::web::test
