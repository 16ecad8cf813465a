// What a script editor asks of a compiled script: the symbol at a line and column, the
// completion suggestions at a caret, the candidates of a call (every overload of a routine, every
// method of a name in a host class and its ancestors) and the parameter hint of a caret. All of
// it is read from the symbol dictionary of one compile; the text asked about may have changed
// since (the editor goes on typing), so names are checked against it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/pascal/check/symbols.h"
#include "scripting/pascal/eval/run.h"

namespace tarvik::pascal {

struct TSuggestion {
    std::string caption;  // "IntToStr(Value: Integer) : String", "x : Float"
    std::string code;     // the text inserted: the name
    TSymbolKind category = TSymbolKind::Unknown;
};

struct TCandidate {
    std::string name;
    std::vector<std::string> params;  // "S: String", "var X: Integer"
};

struct TParameterHint {
    std::vector<std::string> lines;  // one per candidate: "\"S: String;\",\"Index: Integer;\""
    int highlight = 0;               // the parameter the caret is in: the commas counted
    TPos bracket{0, 0};              // the "(" of the call
};

class TEditorProgram {
  public:
    // Compiles with the dictionary. Never throws for any text.
    static std::shared_ptr<const TEditorProgram> Compile(std::string_view text, TDialect dialect,
                                                         const THostLibrary& library);

    const TCompileResult& Result() const { return result_; }
    const TSymbolDictionary& Dictionary() const { return dict_; }

    // The symbol whose name covers the column (1-based, UTF-16 code units) on the line; null
    // where no name was resolved.
    const TSymbolInfo* SymbolAt(int line, int col) const;
    // The suggestions at a caret of `text` (UTF-8): the members of the object before a "." or
    // the names seen there, narrowed to the part of a name typed before the caret, by name.
    std::vector<TSuggestion> Suggestions(std::string_view text, int line, int col) const;
    // The routines a call of `symbol` may mean: the method of its name in its class and the
    // ancestors, or every routine of its name (script, host and standard ones).
    std::vector<TCandidate> Candidates(const TSymbolInfo& symbol) const;
    // The hint at a caret: the line is scanned leftwards from the caret (from its end when the
    // caret lies beyond it) to the "(" of the call the caret is in; nothing leaves the line.
    TParameterHint ParameterHint(std::string_view text, int line, int col) const;

  private:
    // The name as the script sees it at the caret: locals of the routines around, the script's
    // globals, then what every script sees.
    const TSymbolInfo* Find(std::string_view name, TPos at) const;
    bool InScope(const TSymbolInfo& s, TPos at) const;

    TCompileResult result_;
    TSymbolDictionary dict_;
};

// The text a suggestion line shows after its code: the caption without the leading name.
std::string CaptionRest(const TSuggestion& s);

}  // namespace tarvik::pascal
