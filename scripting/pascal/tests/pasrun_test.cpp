// The tool pasrun: its command line in the library, and the program itself run as a user runs
// it on a script with three errors.
#include "scripting/pascal/tool/pasrun.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik::pascal {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(TARVIK_PASCAL_TESTS) / "corpus";

struct TRun {
    int code;
    std::string out;
    std::string err;
};

TRun Pasrun(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunPasrun(args, out, err);
    return {code, out.str(), err.str()};
}

fs::path WriteScript(const std::string& name, const std::string& text) {
    const fs::path path = fs::temp_directory_path() / ("pasrun_test_" + std::to_string(getpid())) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(Pasrun, ProgramListsEveryErrorOfAScript) {
    const std::string command =
        std::string(TARVIK_PASRUN) + " --check " + (kCorpus / "broken/three_errors.dws").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(output,
              "Error 3:30: ')' expected but ';' found\n"
              "Error 7:18: ';' expected but identifier 'PrintLn' found\n"
              "Error 9:9: ':=' expected but '=' found\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The program itself, as a host would start it: an endless loop inside a handler is stopped by
// --limit-ms 100 within 300 ms, with a message that names the limit and its own exit code. The
// program's start-up (slow under the sanitizers) is timed on an empty script and not counted.
struct TTimedRun {
    std::string output;
    int status;
    std::chrono::steady_clock::duration elapsed;
};

TTimedRun RunProgram(const std::string& args) {
    const std::string command = std::string(TARVIK_PASRUN) + " " + args + " 2>&1";
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    TTimedRun run{{}, -1, {}};
    if (pipe == nullptr) return run;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    run.status = pclose(pipe);
    run.elapsed = std::chrono::steady_clock::now() - start;
    return run;
}

TEST(Pasrun, TimeLimitStopsTheProgram) {
    const TTimedRun idle = RunProgram(WriteScript("empty.dws", "").string());
    const TTimedRun r = RunProgram(
        "--limit-ms 100 " + WriteScript("endless.dws", "try\n  while True do ;\nexcept\nend;\n").string());
    EXPECT_EQ(r.output, "Script stopped at 2:3: time limit of 100 ms reached\n");
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    EXPECT_LT(r.elapsed - idle.elapsed, std::chrono::milliseconds(300));
}

TEST(Pasrun, CleanScriptIsSilent) {
    const TRun r = Pasrun({"--check", (fs::path(TARVIK_PASCAL_TESTS) / "samples/var_params.ps").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Pasrun, DialectFollowsTheFileNameUnlessGiven) {
    const std::string text = "var x := 1;\nbegin end.";
    EXPECT_EQ(Pasrun({"--check", WriteScript("a.dws", text).string()}).code, 0);
    EXPECT_EQ(Pasrun({"--check", WriteScript("a.ps", text).string()}).code, 1);
    EXPECT_EQ(Pasrun({"--check", WriteScript("a.pas", text).string()}).code, 1);
    EXPECT_EQ(Pasrun({"--dialect=dws", "--check", WriteScript("b.ps", text).string()}).code, 0);
    EXPECT_EQ(Pasrun({"--check", "--dialect=ps", WriteScript("b.txt", text).string()}).code, 1);
}

TEST(Pasrun, DumpTreeSendsMessagesToTheErrorOutput) {
    const TRun r = Pasrun({"--dump-tree", WriteScript("w.ps", "begin end. rest").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Program ps @1:1\n  main: Compound @1:1\n");
    EXPECT_EQ(r.err, "Warning 1:12: Text after the final 'end.' is ignored\n");
}

TEST(Pasrun, WrongUse) {
    const std::string script = WriteScript("u.dws", "").string();
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"--limit-ms", "0", script}, "pasrun: --limit-ms needs a positive number\n"},
        {{"--var", "=1", script}, "pasrun: --var needs NAME=VALUE\n"},
        {{script, "--limit-ms"}, "pasrun: --limit-ms needs a value\n"},
        {{"--check"}, "pasrun: no script file given\n"},
        {{"--check", "--dump-tree", script}, "pasrun: give either --check or --dump-tree\n"},
        {{"--check", "--dialect=lua", script}, "pasrun: unknown option --dialect=lua\n"},
        {{"--check", script, script}, "pasrun: one file at a time\n"},
        {{"--check", "/nonexistent/x.dws"}, "pasrun: cannot read /nonexistent/x.dws\n"},
    };
    for (const auto& c : cases) {
        const TRun r = Pasrun(c.args);
        EXPECT_EQ(r.code, 2) << c.problem;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.problem);
    }
    const TRun help = Pasrun({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: pasrun", 0), 0u);
}

}  // namespace
}  // namespace tarvik::pascal
