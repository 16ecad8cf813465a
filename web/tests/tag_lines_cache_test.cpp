// The documents of every tag kept between requests: a tag's piece is made again only when the tag
// changed, the text is shared until something changes, and the kept documents are always the
// ones built afresh from the store, after any kind of change.
#include "web/operators/tag_lines_cache.h"

#include <functional>
#include <random>

#include "core/values/source_path.h"
#include "web/operators/tag_documents.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

class TagLinesCacheTest : public WebTest {
  protected:
    static inline int made = 0;
    // "<name>=<value>"; nothing for a tag whose value is "-".
    static void Piece(const core::Tx2& tag, std::string& piece) {
        ++made;
        const std::string value = tag.GetText();
        if (value != "-") piece = tag.perem.str() + "=" + value;
    }
};

TEST_F(TagLinesCacheTest, OnlyThePiecesOfChangedTagsAreMadeAgain) {
    for (int i = 1; i <= 4; ++i) Tag("T" + std::to_string(i), std::to_string(i));
    Tag("T5", "-");
    made = 0;
    TTagLinesCache cache(&Piece, "<", ",", ">");
    const auto first = cache.Text("|");
    EXPECT_EQ(*first, "<T1=1,T2=2,T3=3,T4=4>|");
    EXPECT_EQ(made, 5);
    EXPECT_EQ(cache.Text("|"), first) << "nothing changed: the same text";
    EXPECT_EQ(made, 5);

    struct TStep {
        const char* what;
        std::function<void()> change;
        const char* text;
        int made;       // pieces made again
        bool sameText;  // the text kept is given again
    };
    auto& store = core::Store();
    const TStep steps[] = {
        {"a value", [&] { SetTagValue(store.Tags[3], "x"); }, "<T1=1,T2=2,T3=x,T4=4>|", 1, false},
        {"the same value again", [&] { SetTagValue(store.Tags[3], "x"); }, "<T1=1,T2=2,T3=x,T4=4>|", 1, true},
        {"through the source path",
         [&] { core::SetNewValueToPeremNomer("T1", 1, "9", 0, 0, 192, rtl::Now(), rtl::Now()); },
         "<T1=9,T2=2,T3=x,T4=4>|", 1, false},
        {"a piece that goes", [&] { SetTagValue(store.Tags[2], "-"); }, "<T1=9,T3=x,T4=4>|", 1, false},
        {"a rename", [&] { store.Tags[4].perem = "R4"; }, "<T1=9,T3=x,R4=4>|", 5, false},
        {"a new tag", [&] { Tag("T6", "6"); }, "<T1=9,T3=x,R4=4,T6=6>|", 6, false},
        {"a store built anew",
         [&] {
             store.Reset();
             Tag("A", "1");
         },
         "<A=1>|", 1, false},
    };
    std::shared_ptr<const std::string> last = first;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        made = 0;
        step.change();
        const auto text = cache.Text("|");
        EXPECT_EQ(*text, step.text);
        EXPECT_EQ(made, step.made);
        EXPECT_EQ(text == last, step.sameText);
        last = text;
    }
    made = 0;
    EXPECT_EQ(*cache.Text("#"), "<A=1>#") << "another tail alone";
    store.Reset();
    EXPECT_EQ(*cache.Text("#"), "<#") << "no tags: no end after the pieces";
    EXPECT_EQ(made, 0);
}

// all.json and rus_names_j, kept between requests, are what the store gives at the moment of each
// request, whatever changed since the last one.
TEST_F(TagLinesCacheTest, TheKeptDocumentsAreTheFreshOnesAfterEveryChange) {
    for (int i = 1; i <= 30; ++i)
        Tag("Tag_" + std::to_string(i), std::to_string(i) + ".5678", i % 3 == 0, "Имя");
    Tag("q\"", "a\\b");
    auto& store = core::Store();
    const std::function<void()> changes[] = {
        [] {},
        [&] { core::SetNewValueToPeremNomer("Tag_2", 2, "3.14159", 0, 0, 192, rtl::Now(), rtl::Now()); },
        [&] {  // longer and shorter values at once
            for (int n : {1, 10, 30}) SetTagValue(store.Tags[n], n == 10 ? "1" : "123456.789");
        },
        [&] { store.Tags[5].UpdateValue([](core::Tx2& t) { t.unit_of_measure = "°C"; }); },
        [&] { store.Tags[6].UpdateValue([](core::Tx2& t) { t.Rus_name.clear(); }); },
        [&] { store.Tags[7].perem = "Новое_имя"; },
        [&] { Tag("Tag_new", "1"); },
        [&] {
            core::THistory_Alarms alarm;
            alarm.Zagolovok = "x";
            alarm.importance = 1;
            core::Add_history_alarm(alarm);
        },
    };
    const auto joined = [](void (*build)(TLines&)) {
        TLines lines;
        build(lines);
        return JoinLines(lines);
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        EXPECT_EQ(Web_all_json_text(), joined(&Web_all_json));
        EXPECT_EQ(Web_rus_names_json_text(), joined(&Web_rus_names_json));
    }
    EXPECT_TRUE(IsJson(Web_rus_names_json_text()));
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 3; ++i)
            SetTagValue(store.Tags[static_cast<std::int32_t>(random() % 30) + 1],
                        std::string(random() % 12, '7'));
        ASSERT_EQ(Web_all_json_text(), joined(&Web_all_json)) << round;
    }
}

}  // namespace
}  // namespace tarvik::web::test
