// The script answers' order and texts, and the pieces of the settings documents: the values of
// the network files, the mask of a prefix, and texts and levels of any kind in config_main.
#include "web/operators/settings_documents.h"

#include <cmath>
#include <limits>

#include "web/operators/script_answers.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

// Hosts that answer with a line naming their engine, and bytes that are not UTF-8 from Lua.
class TFakeHosts final : public TWebScriptHosts {
  public:
    // Echoes its arguments, so the expected line shows what a host is given: the name "two"
    // arrives as "two.json", and the query arrives undecoded, as "a=%FF".
    void AnswerPascalScript(const std::string& name, std::string_view query, TLines& lines) override {
        lines.push_back("ps " + name + " " + std::string(query));
    }
    void AnswerDws(const std::string& name, std::string_view, TLines& lines) override {
        if (name == "two.json") lines.push_back(Web_bad_script_line("report", "отчёт"));
    }
    // Neither byte is UTF-8 here: \xFF can't start a character, and \xC3 needs a continuation byte
    // but meets "(". Each becomes one U+FFFD, and the "(" must survive.
    void AnswerLua(const std::string&, std::string_view, TLines& lines) override { lines.push_back("lua \xFF\xC3(ok"); }
};

TEST(ScriptAnswers, EnginesInTheirOrderAndEveryLineUtf8) {
    TLines lines;
    Web_user_script_json("one", "a=1", lines);
    EXPECT_TRUE(lines.empty()) << "no hosts installed";
    TFakeHosts hosts;
    Set_web_script_hosts(&hosts);
    Web_user_script_json("two", "a=%FF", lines);
    // The installed pointer outlives this test while the hosts are a local object, so it is
    // cleared before they go out of scope.
    Set_web_script_hosts(nullptr);
    EXPECT_EQ(lines, (TLines{"ps two.json a=%FF", "Скрипт report отчёт  содержит ошибку ", "lua \uFFFD\uFFFD(ok"}));
}

TEST(SettingsDocuments, NetworkFileValues) {
    const TLines file = {"# address in a comment", "iface eth0 inet static", "   address     10.1.2.3 ",
                         "netmask 255.255.255.0", "static ip_address=192.168.1.7/24 ", "static routers", "x=1"};
    EXPECT_EQ(Web_conf_word_value("address", file), "in a comment");  // the first line that holds the key
    EXPECT_EQ(Web_conf_word_value("netmask", file), "255.255.255.0");
    EXPECT_EQ(Web_conf_word_value("gateway", file), "");
    // The space at the end is dropped but the prefix stays in the value; taking "/24" apart is the
    // work of Web_split_cidr.
    EXPECT_EQ(Web_conf_equals_value("static ip_address", file), "192.168.1.7/24");
    // A line with the key but no "=" gives the same empty text as a key that is nowhere in the
    // file.
    EXPECT_EQ(Web_conf_equals_value("static routers", file), "");
    EXPECT_EQ(Web_conf_equals_value("dns", file), "");

    const struct {
        const char* cidr;
        const char* address;
        const char* mask;
    } cases[] = {{"10.0.0.5/16", "10.0.0.5", "255.255.0.0"}, {"10.0.0.5/32", "10.0.0.5", "255.255.255.255"},
                 {"10.0.0.5/1", "10.0.0.5", "128.0.0.0"},    {"10.0.0.5/x", "10.0.0.5", "255.255.255.0"},
                 {"10.0.0.5/0", "10.0.0.5", ""},             {"10.0.0.5/33", "10.0.0.5", ""},
                 {"10.0.0.5", "", ""},                       {"", "", ""}};
    // A prefix sets that many leading bits, so 16 gives 255.255.0.0. A prefix that is no number
    // counts as 24. With 0 or 33 the address is kept and the mask is empty, and without a slash
    // both are empty.
    for (const auto& c : cases) {
        // The "?" would remain if the call left an output untouched, so the empty results prove
        // that both are written.
        std::string address = "?", mask = "?";
        Web_split_cidr(c.cidr, address, mask);
        EXPECT_EQ(address + " " + mask, std::string(c.address) + " " + c.mask) << c.cidr;
    }
}

class ConfigMainTest : public WebTest {};

TEST_F(ConfigMainTest, EveryTextIsJsonAndLevelsThatAreNoNumbersAreNull) {
    core::Tx2& t = Tag("t\"1", "1", false, "Имя \"в кавычках\"\\");
    t.format_v = "it's";
    t.Formula = "a\tb";
    t.unit_of_measure = "\x01\xFF";
    // JSON can write neither infinity nor NaN, so these two levels must come out as null, while
    // the finite 0.1 stays a number.
    t.HiHiLevel = std::numeric_limits<double>::infinity();
    t.LoLoLevel = std::nan("");
    t.HiLevel = 0.1;
    Tag("d", "0", true);
    TLines lines;
    Web_config_main_json(lines, true);
    // An opening bracket, one line for each of the two tags and a closing bracket. The check must
    // stop the test, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[1].ends_with("},")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("}")) << lines[2];
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    // With exceptions off a bad document gives a discarded value, so the failure can print the
    // whole text.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text;
    EXPECT_EQ(json[0]["name"], "t\"1");
    EXPECT_EQ(json[0]["name_rus"], "Имя \"в кавычках\"\\");
    EXPECT_EQ(json[0]["format"], "it's");
    EXPECT_EQ(json[0]["formula"], "a\tb");
    EXPECT_EQ(json[0]["unit_of_measure"], "\x01\uFFFD");
    EXPECT_TRUE(json[0]["HiHiLevel"].is_null());
    EXPECT_TRUE(json[0]["LoLoLevel"].is_null());
    EXPECT_EQ(json[0]["HiLevel"], 0.1);
    EXPECT_EQ(json[0]["type"], "Аналоговая");
    EXPECT_EQ(json[1]["type"], "Дискретная");
    EXPECT_EQ(json[1]["archiv_to_bd"], "Нет");

    lines.clear();
    // Without the right the array holds one placeholder object and neither of the two tags.
    Web_config_main_json(lines, false);
    EXPECT_EQ(lines, (TLines{"[", "{\"id\":1, \"name\":\"Нет прав\", \"name_rus\":\"Нет прав\"} ", "]"}));
}

}  // namespace
}  // namespace tarvik::web::test
