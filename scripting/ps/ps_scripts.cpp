#include "scripting/ps/ps_scripts.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "scripting/pascal/eval/run.h"
#include "scripting/ps/ps_api.h"
#include "scripting/ps/ps_catalogue.h"

namespace tarvik::scripting::ps {
namespace {

constexpr const char* kSetUpLog = "log_scripts_ro.txt";
constexpr const char* kInput = "InPutUserString";
constexpr const char* kOutput = "OutPutUserString";
// How long the release waits for own-thread scripts to end on their own at stop.
constexpr int kOwnThreadGraceMs = 2000;

// "[Convert error]: 'x' is not a valid integer value in 1 at 7:12": the kind, the text, the
// routine (0 the main part) and the position.
std::string RunErrorText(const pascal::TRunResult& r) {
    return "[" + r.errorKind + "]: " + r.errorText + " in " + rtl::IntToStr(r.routine) + " at " +
           rtl::IntToStr(r.pos.line) + ":" + rtl::IntToStr(r.pos.col);
}

}  // namespace

TPsScripts::TPsScripts(TScriptClock& clock) : TEntryScriptEngine(clock) {}

TPsScripts::~TPsScripts() {
    Frame().Stop();
}

void TPsScripts::PreparePascalScripts() {
    std::error_code ec;
    std::filesystem::remove(plat::HomePath(kSetUpLog), ec);
    Frame().Reset();

    pascal::THostLibrary library;
    DeclarePascalScriptApi(library);

    core::TStore& store = core::Store();
    const std::int32_t count =
        std::min<std::int32_t>(store.Ps_script_count, static_cast<std::int32_t>(store.Ps_scripts.size()) - 1);
    auto entries = std::make_shared<TEntries>(1);
    for (std::int32_t i = 1; i <= count; ++i) {
        core::TPascalScript_RO& s = store.Ps_scripts[i];
        TPsEntry e;
        e.name = s.Name_s;
        e.json = s.Name_json;
        e.mode = s.Sposob_zapusk;
        // Each entry on its own: whatever one script is, the next ones are prepared.
        try {
            RebuildPascalScriptCatalogue(library);
            pascal::TCompileResult compiled = pascal::Compile(ScriptText(s.str_sc), pascal::TDialect::Ps, library);
            e.program = compiled.program;
            if (!e.program) {
                plat::LogToFile("Error in Script " + s.Name_s, kSetUpLog);
                for (const pascal::TMessage& m : compiled.messages.Sorted())
                    plat::LogToFile(pascal::FormatMessage(m), kSetUpLog);
            }
        } catch (const std::exception& ex) {
            e.program.reset();
            plat::LogToFile("Error in Script " + s.Name_s + " " + ex.what(), kSetUpLog);
        }
        s.Res_Compile = e.program != nullptr;
        entries->push_back(std::move(e));
    }
    SetEntries(std::move(entries));

    // A tag that names a Pascal Script records it; nothing runs it per tag.
    const auto bound = Entries();
    for (std::int32_t n = 1; n <= store.Total && n <= core::kMaxTags; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.Script.empty()) continue;
        const std::int32_t i = IndexNamed(*bound, tag.Script);
        if (i == 0) continue;
        tag.prog_PS_RO_nomer = i;
        tag.Type_LUA_or_Dws = 2;
    }
}

void TPsScripts::FreePascalScripts() {
    // Own-thread scripts that loop on Terminated end on their own once the stop has begun: they
    // get a moment for it (their last statements run) before every run is cancelled.
    if (core::Stopping.load()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOwnThreadGraceMs);
        while (Frame().OwnThreadsRunning() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The runners end first; runs of the web server in flight keep their entry until they end.
    Frame().Stop();
    SetEntries(std::make_shared<const TEntries>(1));
    core::TStore& store = core::Store();
    for (std::size_t i = 1; i < store.Ps_scripts.size(); ++i) store.Ps_scripts[i].Res_Compile = false;
}

void TPsScripts::AnswerJson(const std::string& jsonName, std::string_view query, std::vector<std::string>& lines) {
    const auto entries = Entries();
    for (std::int32_t i = 1; i < static_cast<std::int32_t>(entries->size()); ++i) {
        const TPsEntry& e = (*entries)[i];
        if (e.mode != kJsonAnswer || e.json != jsonName || !e.program) continue;
        TRunParams params;
        params[0] = std::string(query);
        const TRunOutcome outcome = Frame().RunWithLimit(i, TRunKind::kJson, params);
        lines.push_back(outcome.ok ? outcome.output : outcome.error);
    }
}

TRunOutcome TPsScripts::Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) {
    const auto entries = Entries();
    const TPsEntry* found = EntryAt(*entries, index);
    if (!found) return {false, "нет скрипта", {}};
    const TPsEntry& e = *found;
    if (!e.program) return {false, "скрипт не откомпилирован", {}};

    // One run of an entry at a time; a run that waits for its turn keeps to its own limit.
    TPsTurn& turn = *e.turn;
    {
        std::unique_lock lock(turn.mutex);
        while (turn.busy) {
            if (control.ShouldStop()) return {false, "скрипт занят другим запуском", {}};
            turn.freed.wait_for(lock, std::chrono::milliseconds(20));
        }
        turn.busy = true;
    }
    struct TRelease {
        TPsTurn& turn;
        ~TRelease() {
            {
                std::lock_guard lock(turn.mutex);
                turn.busy = false;
            }
            turn.freed.notify_one();
        }
    } release{turn};

    pascal::TRunOptions options;
    if (control.LimitMs() > 0) options.WithTimeLimit(control.LimitMs());
    pascal::TCancelToken token;
    options.cancel = &token;
    if (kind == TRunKind::kJson) options.globals.emplace_back(kInput, pascal::TValue::Str(params[0]));
    options.readGlobals = {kOutput};
    pascal::TRunResult result;
    {
        TStopWatch::TWatched watched(watch_, control, [&token] { token.Cancel(); });
        result = pascal::Run(*e.program, std::move(options));
    }
    if (result.end == pascal::TRunEnd::Deadline || result.end == pascal::TRunEnd::Cancelled) control.ShouldStop();
    TRunOutcome outcome;
    outcome.ok = result.end == pascal::TRunEnd::Done;
    if (!outcome.ok) outcome.error = result.end == pascal::TRunEnd::Error ? RunErrorText(result) : result.message;
    // The frame's control may reach the limit a moment before the interpreter's own deadline and
    // cancel the run: the message still names the limit.
    const std::string cancelled = "cancelled";
    if (result.end == pascal::TRunEnd::Cancelled && control.Reason() == TStopReason::kTimeLimit &&
        outcome.error.ends_with(cancelled))
        outcome.error.replace(outcome.error.size() - cancelled.size(), cancelled.size(),
                              "time limit of " + rtl::IntToStr(control.LimitMs()) + " ms reached");
    for (const auto& [name, value] : result.globals)
        if (name == kOutput) outcome.output = value.text;
    return outcome;
}

}  // namespace tarvik::scripting::ps
