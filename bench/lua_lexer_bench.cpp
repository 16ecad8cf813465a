// Styling a 50,000-line Lua text in the editor widget: our Lua lexer (the editor's highlighter)
// beside QScintilla's own Lua lexer on the same text, each styling the whole document per pass.

#include <Qsci/qscilexerlua.h>
#include <Qsci/qsciscintilla.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>
#include <string>

#include "configurator/ui/lua_lexer.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "lua_lexer_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

QString LuaText() {
    static const char* kBlock[] = {
        "-- counts the pumps that run",
        "local function count(tags, limit)",
        "  local n = 0 --[[ a line comment ]]",
        "  for i = 1, #tags do",
        "    if tags[i] > limit and not tags[i] == nil then n = n + 1 end",
        "  end",
        "  local s = [[block",
        "  comment]] print(string.format(\"%d pumps\", n), 'ok')",
        "  return math.max(n, 0)",
        "end",
    };
    std::string text;
    for (int i = 0; i < 5000; ++i)
        for (const char* line : kBlock) (text += line) += '\n';
    return QString::fromStdString(text);
}

void StyleAll(benchmark::State& state, QsciLexer* lexer) {
    App();
    QsciScintilla editor;
    editor.setUtf8(true);
    editor.setLexer(lexer);
    editor.setText(LuaText());
    for (auto _ : state) {
        editor.SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
        benchmark::DoNotOptimize(editor.SendScintilla(QsciScintilla::SCI_GETENDSTYLED));
    }
    state.counters["lines"] = static_cast<double>(editor.lines());
}

void BM_OurLuaLexer(benchmark::State& state) {
    StyleAll(state, new tarvik::conf::TLuaLexer);
}

void BM_QsciLexerLua(benchmark::State& state) {
    StyleAll(state, new QsciLexerLua);
}

BENCHMARK(BM_OurLuaLexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QsciLexerLua)->Unit(benchmark::kMillisecond);

}  // namespace
