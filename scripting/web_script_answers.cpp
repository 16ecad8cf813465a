// The JSON answers of the scripts, as the operators' web server asks them of each engine.
#include <algorithm>

#include "core/store/store.h"
#include "scripting/server_scripts.h"

namespace tarvik::scripting {
namespace {

// Every entry of a script array with start mode 4 and that JSON name, in index order: a good one
// runs with the query as its one parameter and adds its output (or its error), another adds the
// line that says it holds an error.
template <class TEntry>
void AnswerEntries(const std::vector<TEntry>& scripts, std::int32_t count, TScriptFrame& frame,
                   const std::string& jsonName, std::string_view query, web::TLines& lines) {
    count = std::min<std::int32_t>(count, static_cast<std::int32_t>(scripts.size()) - 1);
    for (std::int32_t i = 1; i <= count; ++i) {
        const TEntry& s = scripts[i];
        if (s.Sposob_zapusk != kJsonAnswer || s.Name_json != jsonName) continue;
        if (!s.Good_script) {
            lines.push_back(web::Web_bad_script_line(s.Name_s, s.comment));
            continue;
        }
        TRunParams params;
        params[0] = std::string(query);
        const TRunOutcome outcome = frame.RunWithLimit(i, TRunKind::kJson, params);
        lines.push_back(outcome.ok ? outcome.output : outcome.error);
    }
}

}  // namespace

void TServerScripts::AnswerPascalScript(const std::string& jsonName, std::string_view query, web::TLines& lines) {
    ps_.AnswerJson(jsonName, query, lines);
}

void TServerScripts::AnswerDws(const std::string& jsonName, std::string_view query, web::TLines& lines) {
    const core::TStore& store = core::Store();
    AnswerEntries(store.Dws_scripts, store.Dws_script_count, dws_.Frame(), jsonName, query, lines);
}

void TServerScripts::AnswerLua(const std::string& jsonName, std::string_view query, web::TLines& lines) {
    const core::TStore& store = core::Store();
    AnswerEntries(store.Lua_scripts, store.Lua_script_count, lua_.Frame(), jsonName, query, lines);
}

}  // namespace tarvik::scripting
