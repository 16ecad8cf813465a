// The sample scripts of tests/samples run through pasrun as a user runs them: output, messages
// and exit code against the golden file <script>.out. A script's <script>.args holds the command
// line, one argument a line, with {file} for the script (default: just the script).
// TARVIK_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <iterator>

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

// The program itself under a locale with a decimal comma and Russian date forms of its own gives
// the same output: numbers keep ".", dates keep the system's forms. Samples with --var print their
// variables on the standard output after the messages, so the two streams of a real process
// would interleave differently; they are run in-process only. The dialect is named on the command
// line here, as a user running a file of another name would.
TEST_P(SampleTest, ProgramUnderARussianLocaleGivesTheSameOutput) {
    const std::string script = GetParam();
    const std::string dialect = fs::path(script).extension() == ".ps" ? "ps" : "dws";
    std::string command = "LC_ALL=ru_RU.UTF-8 " + std::string(TARVIK_PASRUN) + " --dialect=" + dialect;
    for (const std::string& arg : CommandLine(script)) {
        if (arg.rfind("--var", 0) == 0) GTEST_SKIP() << "prints after its messages";
        command += " '" + arg + "'";
    }
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream golden(kSamples / (fs::path(script).stem().string() + ".out"), std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(output + "exit code " + std::to_string(WEXITSTATUS(status)) + "\n", expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SampleTest, ::testing::ValuesIn(Samples()), CaseName);

}  // namespace
}  // namespace tarvik::pascal
