// The sample scripts of tests/samples run through pasrun as a user runs them: output, messages
// and exit code against the golden file <script>.out. A script's <script>.args holds the command
// line, one argument a line, with {file} for the script (default: just the script).
// TARVIK_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/pascal/tool/pasrun.h"
#include "tests/peers/golden.h"

namespace tarvik::pascal {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fs::path(TARVIK_PASCAL_TESTS) / "samples";

std::vector<std::string> Samples() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSamples)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".dws" || ext == ".ps") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> CommandLine(const std::string& script) {
    const fs::path argsFile = kSamples / (fs::path(script).stem().string() + ".args");
    const std::string path = (kSamples / script).string();
    if (!fs::exists(argsFile)) return {path};
    std::vector<std::string> args;
    std::ifstream in(argsFile);
    for (std::string line; std::getline(in, line);) args.push_back(line == "{file}" ? path : line);
    return args;
}

class SampleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleTest, PasrunGivesTheGoldenOutput) {
    const std::string script = GetParam();
    std::ostringstream both;  // output and messages in the order they are written
    const int code = RunPasrun(CommandLine(script), both, both);
    peers::ExpectGolden(kSamples, fs::path(script).stem().string() + ".out",
                        both.str() + "exit code " + std::to_string(code) + "\n");
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SampleTest, ::testing::ValuesIn(Samples()), CaseName);

}  // namespace
}  // namespace tarvik::pascal
