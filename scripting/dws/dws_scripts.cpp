#include "scripting/dws/dws_scripts.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "core/store/store.h"
#include "core/store/subj_tx.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "scripting/dws/dws_api.h"
#include "scripting/dws/tag_variables.h"
#include "scripting/pascal/eval/run.h"

namespace tarvik::scripting::dws {
namespace {

constexpr const char* kSetUpLog = "log_scripts.txt";

// The parameters a run of that kind has: per tag four, a JSON answer one, the others none.
std::size_t ParamCountOf(TRunKind kind) {
    switch (kind) {
        case TRunKind::kPerTag: return 4;
        case TRunKind::kJson: return 1;
        default: return 0;
    }
}

}  // namespace

TDwsScripts::TDwsScripts(TScriptClock& clock) : TEntryScriptEngine(clock) {}

TDwsScripts::~TDwsScripts() {
    Frame().Stop();
}

void TDwsScripts::PrepareDwsScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath(kSetUpLog), ec);
    Frame().Reset();

    core::TStore& store = core::Store();
    const std::int32_t count =
        std::min<std::int32_t>(store.Dws_script_count, static_cast<std::int32_t>(store.Dws_scripts.size()) - 1);
    bool anyVariables = false;
    for (std::int32_t i = 1; i <= count; ++i) anyVariables = anyVariables || !store.Dws_scripts[i].Do_not_include_variables;

    // One library with the tags as variables, one without; both hold the catalogue's functions.
    auto tags = std::make_shared<TTagVariables>();
    if (anyVariables) {
        core::CreateSubjTXForAllPerems();
        tags->Build([](const std::string& line) { plat::AppendLogLine(kSetUpLog, line); });
    }
    pascal::THostLibrary withTags, withoutTags;
    RegisterDwsScriptApi(withTags);
    RegisterDwsScriptApi(withoutTags);
    withTags.SetResolver([tags](std::string_view name) { return tags->Resolve(name); });

    auto entries = std::make_shared<TEntries>(1);
    for (std::int32_t i = 1; i <= count; ++i) {
        core::TUser_scripts& s = store.Dws_scripts[i];
        TDwsEntry e;
        e.name = s.Name_s;
        e.mode = s.Sposob_zapusk;
        // Each entry on its own: whatever one script is, the next ones are prepared.
        try {
            pascal::TCompileResult compiled = pascal::Compile(ScriptText(s.str_sc), pascal::TDialect::Dws,
                                                              s.Do_not_include_variables ? withoutTags : withTags);
            e.program = compiled.program;
            const std::vector<pascal::TMessage> messages = compiled.messages.Sorted();
            e.good = e.program && messages.empty();
            if (!messages.empty()) {
                plat::AppendLogLine(kSetUpLog, "Error in Script " + s.Name_s);
                for (const pascal::TMessage& m : messages) plat::AppendLogLine(kSetUpLog, pascal::FormatMessage(m));
            }
        } catch (const std::exception& ex) {
            e.program.reset();
            e.good = false;
            plat::AppendLogLine(kSetUpLog, "Error in Script " + s.Name_s);
            plat::AppendLogLine(kSetUpLog, ex.what());
        }
        s.Good_script = e.good;
        s.prog = std::const_pointer_cast<pascal::TProgramCode>(e.program);
        entries->push_back(std::move(e));
    }
    SetEntries(std::move(entries));

    const auto bound = Entries();
    for (std::int32_t n = 1; n <= store.Total && n <= core::kMaxTags; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.Script.empty()) continue;
        const std::int32_t i = IndexNamed(*bound, tag.Script);
        tag.Find_script = i > 0;
        if (i > 0) tag.prog_nomer = i;
    }
}

void TDwsScripts::RunTagScriptDws(std::int32_t nomer) {
    const core::Tx2* tag = core::Store().TagAt(nomer);
    if (nomer < 1 || !tag || !tag->Find_script || tag->prog_nomer <= 0) return;
    const std::int32_t index = tag->prog_nomer;
    {
        // Compiled, whether good or not: a script with a hint only still runs per tag.
        const auto entries = Entries();
        const TDwsEntry* e = EntryAt(*entries, index);
        if (!e || !e->program) return;
    }
    TRunParams params = TagRunParams(*tag);
    params[2] = tag->Rus_name.empty() ? params[1] : tag->Rus_name;
    params[3] = rtl::IntToStr(tag->importance);
    Frame().RunForTag(nomer, index, params);
}

void TDwsScripts::FreeDwsScripts() {
    Frame().Stop();
}

TRunOutcome TDwsScripts::Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) {
    const auto entries = Entries();
    const TDwsEntry* found = EntryAt(*entries, index);
    if (!found) return {false, "нет скрипта"};
    const TDwsEntry& e = *found;
    if (!e.program) return {false, "скрипт не откомпилирован"};

    pascal::TRunOptions options;
    if (control.LimitMs() > 0) options.WithTimeLimit(control.LimitMs());
    pascal::TCancelToken token;
    options.cancel = &token;
    const std::size_t n = ParamCountOf(kind);
    options.params.assign(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(n));
    pascal::TRunResult result;
    {
        TStopWatch::TWatched watched(watch_, control, [&token] { token.Cancel(); });
        result = pascal::Run(*e.program, std::move(options));
    }
    // The frame names a stop by its own control.
    if (result.end == pascal::TRunEnd::Deadline || result.end == pascal::TRunEnd::Cancelled) control.ShouldStop();
    return {result.end == pascal::TRunEnd::Done, result.message, std::move(result.output)};
}

}  // namespace tarvik::scripting::dws
