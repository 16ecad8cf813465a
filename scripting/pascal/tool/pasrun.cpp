#include "scripting/pascal/tool/pasrun.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/pascal/eval/run.h"
#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/tree/dump.h"

namespace tarvik::pascal {

namespace {

constexpr const char* kUsage =
    "Usage: pasrun [--dialect=dws|ps] [--limit-ms N] [--var NAME=VALUE]... FILE [-- ARGS...]\n"
    "       pasrun [--dialect=dws|ps] --check FILE\n"
    "       pasrun [--dialect=dws|ps] --dump-tree FILE\n"
    "  (run)        run the script: its output, then its messages and any runtime error on the error\n"
    "               output; exit code 0, 1 on an error of the script, 3 when the time limit stopped it\n"
    "  --limit-ms   stop the run after N milliseconds\n"
    "  --var        an outside variable the script uses without declaring it; an integer, a number,\n"
    "               True/False or else a string; its value is printed at the end as NAME = VALUE\n"
    "  ARGS         the script's ParamStr(0), ParamStr(1), ...\n"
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
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::string text(
        ec ? kMaxTextBytes + 1 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxTextBytes + 1)),
        '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

TDialect DialectOfFile(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".ps" || ext == ".pas" ? TDialect::Ps : TDialect::Dws;
}

// An outside variable of --var: typed by the text of its value.
struct TOutsideVar {
    std::string name;
    TValue value;
};

TValue ValueOfText(const std::string& text) {
    std::int64_t i = 0;
    double f = 0;
    if (rtl::TryStrToInt(text, i) && text.find_first_of("$xX") == std::string::npos) return TValue::Int(i);
    if (rtl::TryStrToFloat(text, f)) return TValue::Float(f);
    if (rtl::SameText(text, "True") || rtl::SameText(text, "False"))
        return TValue::Bool(rtl::SameText(text, "True"));
    return TValue::Str(text);
}

}  // namespace

int RunPasrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<TDialect> dialect;
    std::string mode;
    std::string file;
    long long limitMs = 0;
    std::vector<TOutsideVar> vars;
    std::vector<std::string> params;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg == "--") {
            params.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end());
            break;
        }
        if (arg == "--limit-ms" || arg == "--var") {
            if (k + 1 >= args.size()) return Usage(err, arg + " needs a value");
            const std::string& value = args[++k];
            if (arg == "--limit-ms") {
                std::int64_t ms = 0;
                if (!rtl::TryStrToInt(value, ms) || ms <= 0)
                    return Usage(err, "--limit-ms needs a positive number");
                limitMs = ms;
            } else {
                const std::size_t eq = value.find('=');
                if (eq == 0 || eq == std::string::npos) return Usage(err, "--var needs NAME=VALUE");
                vars.push_back({value.substr(0, eq), ValueOfText(value.substr(eq + 1))});
            }
        } else if (arg == "--dialect=dws") {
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
    if (file.empty()) return Usage(err, "no script file given");
    const std::optional<std::string> text = ReadScript(file);
    if (!text) {
        err << "pasrun: cannot read " << file << "\n";
        return 2;
    }
    const TDialect chosen = dialect.value_or(DialectOfFile(file));
    if (mode == "--dump-tree") {
        const TParseResult result = Parse(*text, chosen);
        for (const TMessage& m : result.messages.Sorted()) err << FormatMessage(m) << "\n";
        out << DumpTree(*result.tree.program);
        return result.messages.HasErrors() ? 1 : 0;
    }

    // The outside variables reach the script through the resolver, as tag variables do.
    THostLibrary library;
    library.SetResolver([&vars](std::string_view name) -> std::optional<THostVariable> {
        for (TOutsideVar& v : vars) {
            if (!rtl::AnsiSameText(v.name, name)) continue;
            TOutsideVar* bound = &v;
            return THostVariable{v.name, v.value.type, [bound](TRunContext&) { return bound->value; },
                                 [bound](TRunContext&, const TValue& value) { bound->value = value; }};
        }
        return std::nullopt;
    });
    const TCompileResult compiled = Compile(*text, chosen, library);
    std::ostream& messages = mode == "--check" ? out : err;
    for (const TMessage& m : compiled.messages.Sorted()) messages << FormatMessage(m) << "\n";
    if (mode == "--check" || compiled.program == nullptr) return compiled.messages.HasErrors() ? 1 : 0;

    TRunOptions options;
    options.params = params;
    if (limitMs > 0) options.WithTimeLimit(limitMs);
    const TRunResult run = Run(*compiled.program, options);
    out << run.output;
    out.flush();
    if (!run.message.empty()) err << run.message << "\n";
    // What a host logs of a failed run: the kind of error, the routine and the position.
    if (run.end == TRunEnd::Error)
        err << "  " << (run.errorClass.empty() ? std::string("Exception") : run.errorClass) << " ("
            << (run.errorKind.empty() ? std::string("Exception") : run.errorKind) << ") in "
            << (run.routine == 0 ? std::string("the main part")
                                 : "routine " + std::to_string(run.routine) + " " + run.routineName)
            << " at " << run.pos.line << ":" << run.pos.col << "\n";
    for (const TOutsideVar& v : vars) out << v.name << " = " << ValueToText(v.value) << "\n";
    switch (run.end) {
        case TRunEnd::Done:
            return 0;
        case TRunEnd::Error:
            return 1;
        default:
            return 3;
    }
}

}  // namespace tarvik::pascal
