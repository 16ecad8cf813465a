// Every script of tests/corpus through pasrun, as a user runs it: the scripts of dws/ and ps/
// read without a message and dump their golden tree; the scripts of broken/ give their golden
// messages, with exit code 1 when one of them is an error. TARVIK_UPDATE_GOLDEN=1 rewrites the
// golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/pascal/tool/pasrun.h"
#include "tests/peers/golden.h"

namespace tarvik::pascal {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TARVIK_PASCAL_TESTS) / "corpus";
const fs::path kGolden = fs::path(TARVIK_PASCAL_TESTS) / "golden";

// Paths below `root`, relative to it, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

bool IsBroken(const std::string& script) {
    return script.rfind("broken/", 0) == 0;
}

std::string GoldenName(const std::string& script) {
    return script + (IsBroken(script) ? ".msg" : ".tree");
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, PasrunGivesTheGoldenOutput) {
    const std::string script = GetParam();
    std::ostringstream out, err;
    const int code =
        RunPasrun({IsBroken(script) ? "--check" : "--dump-tree", (kCorpus / script).string()}, out, err);
    peers::ExpectGolden(kGolden, GoldenName(script), out.str());
    if (IsBroken(script)) {
        EXPECT_NE(out.str(), "") << "a broken script without a message";
        EXPECT_EQ(code, out.str().find("Error ") != std::string::npos ? 1 : 0);
    } else {
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(code, 0);
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, CorpusTest, ::testing::ValuesIn(FilesBelow(kCorpus)), CaseName);

TEST(CorpusGolden, EveryGoldenFileBelongsToAScript) {
    std::vector<std::string> expected;
    for (const std::string& script : FilesBelow(kCorpus)) expected.push_back(GoldenName(script));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(kGolden), expected);
}

}  // namespace
}  // namespace tarvik::pascal
