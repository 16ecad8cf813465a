#include "scripting/pascal/tool/pasrun.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/tree/dump.h"

namespace tarvik::pascal {

namespace {

constexpr const char* kUsage =
    "Usage: pasrun [--dialect=dws|ps] --check FILE\n"
    "       pasrun [--dialect=dws|ps] --dump-tree FILE\n"
    "  --check      print the messages about the script; exit code 1 when it has an error\n"
    "  --dump-tree  print the syntax tree of the script (messages go to the error output)\n"
    "  --dialect    dws or ps; by default ps for files ending in .ps or .pas, dws otherwise\n";

int Usage(std::ostream& err, const std::string& problem) {
    err << "pasrun: " << problem << "\n" << kUsage;
    return 2;
}

// Reads at most one byte more than a script may hold, so a huge file costs no memory and still
// gets its message from the parser.
std::optional<std::string> ReadScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxTextBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

TDialect DialectOfFile(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".ps" || ext == ".pas" ? TDialect::Ps : TDialect::Dws;
}

}  // namespace

int RunPasrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<TDialect> dialect;
    std::string mode;
    std::string file;
    for (const std::string& arg : args) {
        if (arg == "--dialect=dws") {
            dialect = TDialect::Dws;
        } else if (arg == "--dialect=ps") {
            dialect = TDialect::Ps;
        } else if (arg == "--check" || arg == "--dump-tree") {
            if (!mode.empty() && mode != arg) return Usage(err, "give either --check or --dump-tree");
            mode = arg;
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        } else if (arg.rfind("-", 0) == 0) {
            return Usage(err, "unknown option " + arg);
        } else if (!file.empty()) {
            return Usage(err, "one file at a time");
        } else {
            file = arg;
        }
    }
    if (mode.empty()) return Usage(err, "give --check or --dump-tree");
    if (file.empty()) return Usage(err, "no script file given");
    const std::optional<std::string> text = ReadScript(file);
    if (!text) {
        err << "pasrun: cannot read " << file << "\n";
        return 2;
    }
    const TParseResult result = Parse(*text, dialect.value_or(DialectOfFile(file)));
    std::ostream& messages = mode == "--check" ? out : err;
    for (const TMessage& m : result.messages.Sorted()) messages << FormatMessage(m) << "\n";
    if (mode == "--dump-tree") out << DumpTree(*result.tree.program);
    return result.messages.HasErrors() ? 1 : 0;
}

}  // namespace tarvik::pascal
