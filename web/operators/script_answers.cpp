/*
 * Answers a document name by asking three script engines in turn and cleaning up what they return.
 * The engines are reached through one shared atomic pointer, loaded once per request, so a request
 * keeps the same hosts object throughout. Their lines gather in a local list and reach the
 * caller's list only after UTF-8 repair.
 */
#include "web/operators/script_answers.h"

#include <atomic>

#include "platform/rtl/text.h"

namespace tarvik::web {
namespace {

std::atomic<TWebScriptHosts*> gHosts{nullptr};

// The text with every byte that is not part of a UTF-8 character replaced by U+FFFD.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The index moves by the byte count the decoder reports, so the loop ends only if that
        // count is at least 1.
        const rtl::TUtf8Char c = rtl::DecodeUtf8At(text, i);
        rtl::AppendUtf8(out, c.cp);
        i += static_cast<std::size_t>(c.bytes);
    }
    return out;
}

}  // namespace

void Set_web_script_hosts(TWebScriptHosts* hosts) {
    gHosts.store(hosts);
}

std::string Web_bad_script_line(const std::string& name, const std::string& comment) {
    return "Скрипт " + name + " " + comment + " " + " содержит ошибку ";
}

void Web_user_script_json(const std::string& name, std::string_view query, TLines& lines) {
    TWebScriptHosts* hosts = gHosts.load();
    if (!hosts) return;
    const std::string jsonName = name + ".json";
    TLines answer;
    hosts->AnswerPascalScript(jsonName, query, answer);
    hosts->AnswerDws(jsonName, query, answer);
    hosts->AnswerLua(jsonName, query, answer);
    for (const std::string& line : answer) lines.push_back(ValidUtf8(line));
}

}  // namespace tarvik::web
