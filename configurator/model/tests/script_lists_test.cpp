// The script lists: add, edit and delete in the three languages, and ".scripts" files.
#include "configurator/model/script_lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "configurator/model/conf_state.h"
#include "core/store/store.h"

namespace tarvik::conf {
namespace {

class ScriptLists : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("tarvik_scripts_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        StartConfigurator(home);
    }
    void TearDown() override {
        StopConfigurator();
        if (!HasFailure()) std::filesystem::remove_all(home);
    }
    static void Add(TScriptKind kind, const std::string& name, std::vector<std::string> text, int mode,
                    bool exclude = false) {
        TScriptFields f;
        f.Name = name;
        f.Text = std::move(text);
        f.Sposob_zapusk = mode;
        f.Do_not_include_variables = exclude;
        ASSERT_TRUE(StoreScriptFields(kind, 0, f));
    }
    static std::string FileBytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path home;
};

TEST_F(ScriptLists, AddEditAndDeleteInTheThreeLanguages) {
    for (TScriptKind kind : {TScriptKind::Dws, TScriptKind::Lua, TScriptKind::PsRo}) {
        Add(kind, "первый", {"a"}, 1, true);
        Add(kind, "второй", {"b"}, 2, false);
        Add(kind, "третий", {"c"}, 3, true);
        EXPECT_EQ(ScriptListLines(kind), (std::vector<std::string>{"pervii", "vtoroi", "tretii"}));

        // deleting the second keeps the first and the third whole
        EXPECT_TRUE(DeleteScriptEntry(kind, 2));
        TScriptFields f;
        ASSERT_TRUE(ScriptFieldsAt(kind, 2, f));
        EXPECT_EQ(f.Text, std::vector<std::string>{"c"});
        EXPECT_EQ(f.Sposob_zapusk, 3);
        EXPECT_EQ(f.Do_not_include_variables, kind == TScriptKind::Dws);
        EXPECT_EQ(ScriptListLines(kind).size(), 2u);
        EXPECT_FALSE(DeleteScriptEntry(kind, 3));
        EXPECT_FALSE(DeleteScriptEntry(kind, 0));

        // editing sets the comment shown beside the name
        f.Comment = "насос, вход";
        f.Name = "pump 2";
        EXPECT_TRUE(StoreScriptFields(kind, 1, f));
        EXPECT_FALSE(StoreScriptFields(kind, 5, f));
        EXPECT_EQ(ScriptListLines(kind).front(), "pump_2 | насос, вход");
        EXPECT_EQ(ScriptText(kind, 1), "c\n");
    }
}

TEST_F(ScriptLists, NewEntriesArePresetByLanguage) {
    Add(TScriptKind::PsRo, "a", {}, 0);
    Add(TScriptKind::PsRo, "b", {}, 0);
    const TScriptFields ps = NewScriptFields(TScriptKind::PsRo, [] { return 417; });
    EXPECT_EQ(ps.Name, "scpipt2");
    ASSERT_EQ(ps.Text.size(), 7u);
    EXPECT_EQ(ps.Text.front(), "Program test2417;");
    EXPECT_EQ(ps.Text.back(), "end.");
    EXPECT_EQ(NewScriptFields(TScriptKind::Lua, [] { return 0; }).Name, "ScpiptLUA0");
    const TScriptFields dws = NewScriptFields(TScriptKind::Dws, [] { return 0; });
    EXPECT_EQ(dws.Name, "scpipt0");
    EXPECT_TRUE(dws.Do_not_include_variables);
    EXPECT_TRUE(dws.Text.empty());
}

TEST_F(ScriptLists, SaveAndLoadKeepCommasBlanksQuotesAndCyrillic) {
    const std::vector<std::string> text{"x := 1, y := \"два\";", "", "  отступ", "\"\"", "last,"};
    Add(TScriptKind::Dws, "s1", text, 4, true);
    Add(TScriptKind::Dws, "s2", {""}, 1, true);
    core::Store().Dws_scripts[2].Name_json = "data.json";
    const auto file = home / "list.scripts";
    std::string error;
    ASSERT_TRUE(SaveDwsScriptList(file, error)) << error;
    EXPECT_EQ(FileBytes(file).substr(0, 3), "2\r\n");
    EXPECT_NE(FileBytes(file).find("\xE4\xE2\xE0"), std::string::npos);  // "два" in the ANSI code page

    Add(TScriptKind::Dws, "s3", {"z"}, 0, true);
    ASSERT_TRUE(LoadDwsScriptList(file, error)) << error;
    ASSERT_EQ(ScriptCount(TScriptKind::Dws), 2);
    TScriptFields f;
    ASSERT_TRUE(ScriptFieldsAt(TScriptKind::Dws, 1, f));
    EXPECT_EQ(f.Text, text);
    EXPECT_EQ(f.Sposob_zapusk, 4);
    EXPECT_TRUE(f.Do_not_include_variables);  // kept: not in the file
    ASSERT_TRUE(ScriptFieldsAt(TScriptKind::Dws, 2, f));
    EXPECT_EQ(f.Text, std::vector<std::string>{""});
    EXPECT_EQ(f.Name_json, "data.json");

    // a text the code page cannot hold goes out as UTF-8 with a BOM and comes back whole
    Add(TScriptKind::Dws, "s3", {"-- 温度 ≥ 5"}, 0);
    ASSERT_TRUE(SaveDwsScriptList(file, error)) << error;
    EXPECT_EQ(FileBytes(file).substr(0, 3), "\xEF\xBB\xBF");
    ASSERT_TRUE(LoadDwsScriptList(file, error)) << error;
    ASSERT_TRUE(ScriptFieldsAt(TScriptKind::Dws, 3, f));
    EXPECT_EQ(f.Text, std::vector<std::string>{"-- 温度 ≥ 5"});
    EXPECT_FALSE(f.Do_not_include_variables);  // added without the flag, and kept
}

TEST_F(ScriptLists, ABadFileLeavesTheListUnchanged) {
    Add(TScriptKind::Dws, "keep", {"a"}, 1);
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"count is no number", "два\r\nx\r\n\r\na\r\n1\r\n0\r\n\r\n"},
        {"names more than it holds", "2\r\nx\r\n\r\na\r\n1\r\n0\r\n\r\n"},
        {"bad start mode", "1\r\nx\r\n\r\na\r\n1\r\nzero\r\n\r\n"},
        {"negative count", "-1\r\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const auto file = home / "bad.scripts";
        std::ofstream(file, std::ios::binary) << c.bytes;
        std::string error;
        EXPECT_FALSE(LoadDwsScriptList(file, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(ScriptListLines(TScriptKind::Dws), std::vector<std::string>{"keep"}) << c.name;
    }
    std::string error;
    EXPECT_FALSE(LoadDwsScriptList(home / "missing.scripts", error));
}

}  // namespace
}  // namespace tarvik::conf
