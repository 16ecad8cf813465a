#include "scripting/pascal/parser/parser.h"

#include <algorithm>

#include "platform/rtl/text.h"
#include "scripting/pascal/parser/parser_impl.h"

namespace tarvik::pascal {

TParseResult Parse(std::string_view text, TDialect dialect) {
    TParseResult result;
    TProgram* program = result.tree.New<TProgram>({1, 1});
    program->dialect = dialect;
    result.tree.program = program;
    if (text.size() > kMaxTextBytes) {
        result.messages.Add(TSeverity::Error, {1, 1},
                            "The text is too long: " + std::to_string(text.size()) + " bytes, at most " +
                                std::to_string(kMaxTextBytes));
        return result;
    }
    TParser(text, dialect, result.tree, result.messages).ParseProgram();
    return result;
}

TParser::TParser(std::string_view text, TDialect dialect, TTree& tree, TMessages& messages)
    : lexer_(text, dialect, messages), dialect_(dialect), tree_(tree), messages_(messages) {}

TParser::TNesting::TNesting(TParser& parser, int levels) : parser_(parser) {
    for (int k = 0; k < levels; ++k) Deeper();
}

TParser::TNesting::~TNesting() {
    parser_.nesting_ -= levels_;
}

void TParser::TNesting::Deeper() {
    ++levels_;
    if (++parser_.nesting_ > kMaxNesting)
        parser_.Fatal(parser_.Tok().pos,
                      "The text nests too deep: more than " + std::to_string(kMaxNesting) + " levels");
}

// ---- tokens and messages

const TToken& TParser::Tok(std::size_t k) {
    while (ahead_.size() <= k) {
        ahead_.push_back(lexer_.Next());
        if (messages_.Full()) throw TAbort{};
    }
    return ahead_[k];
}

bool TParser::In(TTok kind, std::initializer_list<TTok> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool TParser::IsWord(std::string_view word) {
    return Is(TTok::Ident) && rtl::SameText(Tok().text, word);
}

TToken TParser::Take() {
    Tok();
    TToken token = std::move(ahead_.front());
    ahead_.pop_front();
    ++taken_;
    lastLine_ = token.pos.line;
    lastEnd_ = token.end;
    lastBroken_ = token.broken;
    return token;
}

bool TParser::Accept(TTok kind) {
    if (!Is(kind)) return false;
    Take();
    return true;
}

bool TParser::Expect(TTok kind) {
    if (Accept(kind)) return true;
    ErrorMissing(Spell(kind));
    return false;
}

void TParser::ExpectEnd(TPos openPos, std::string_view opener) {
    if (Accept(TTok::End)) return;
    ErrorMissing("'end'", " for '" + std::string(opener) + "' at " + std::to_string(openPos.line) + ":" +
                              std::to_string(openPos.col));
}

TIdent TParser::ExpectIdent() {
    if (Is(TTok::Ident)) {
        TToken t = Take();
        return {std::move(t.text), t.pos};
    }
    ErrorExpected("Identifier");
    return {"", Tok().pos};
}

void TParser::Error(TPos pos, std::string text) {
    // One message until the parser moves on to another token; none about the tokens around a
    // fault the lexer reported (an unterminated string, a skipped character, the end of a text
    // that an unterminated comment swallowed): the lexer said what is wrong there.
    if (taken_ == takenAtLastError_) return;
    if ((pos == Tok().pos || pos == lastEnd_) && (lastBroken_ || Tok().broken)) return;
    takenAtLastError_ = taken_;
    messages_.Add(TSeverity::Error, pos, std::move(text));
    if (messages_.Full()) throw TAbort{};
}

void TParser::ErrorExpected(std::string_view what) {
    Error(Tok().pos, std::string(what) + " expected but " + Describe(Tok()) + " found");
}

void TParser::ErrorMissing(std::string_view what, std::string_view context) {
    const TPos pos = taken_ > 0 && Tok().pos.line > lastLine_ ? lastEnd_ : Tok().pos;
    Error(pos, std::string(what) + " expected" + std::string(context) + " but " + Describe(Tok()) + " found");
}

void TParser::Warning(TPos pos, std::string text) {
    messages_.Add(TSeverity::Warning, pos, std::move(text));
    if (messages_.Full()) throw TAbort{};
}

void TParser::Fatal(TPos pos, std::string text) {
    messages_.Add(TSeverity::Error, pos, std::move(text));
    throw TAbort{};
}

void TParser::SkipUntil(std::initializer_list<TTok> stops) {
    while (!Is(TTok::Eof) && !In(Kind(), stops)) Take();
}

// ---- the text as a whole

void TParser::ParseProgram() {
    try {
        if (dialect_ == TDialect::Dws)
            ParseDwsProgram(*tree_.program);
        else
            ParsePsProgram(*tree_.program);
    } catch (const TAbort&) {
    }
}

// Declarations and statements in any order; no header.
void TParser::ParseDwsProgram(TProgram& program) {
    while (!Is(TTok::Eof) && !ended_) {
        const std::size_t before = taken_;
        if (Is(TTok::Program) || Is(TTok::Uses)) {
            Error(Tok().pos, Spell(Kind()) + " is not used in the dws dialect");
            SkipUntil({TTok::Semicolon});
            Accept(TTok::Semicolon);
        } else if (StartsDeclaration() && !Is(TTok::Var) && !Is(TTok::Const)) {
            ParseDeclaration(program.items);
        } else {
            ParseStatements(program.items, {}, true);
        }
        if (taken_ == before) Take();
    }
    if (ended_) ParseTrailingText();
}

// [program Name;] [uses A, B;] declarations begin ... end.
void TParser::ParsePsProgram(TProgram& program) {
    if (Accept(TTok::Program)) {
        program.name = ExpectIdent();
        EndDeclaration();
    }
    if (Accept(TTok::Uses)) {
        program.uses = ParseNameList();
        EndDeclaration();
    }
    while (true) {
        const std::size_t before = taken_;
        if (StartsDeclaration()) {
            ParseDeclaration(program.items);
        } else if (Is(TTok::Begin)) {
            program.main = ParseCompound();
            if (Expect(TTok::Dot)) ParseTrailingText();
            return;
        } else if (Is(TTok::Eof)) {
            ErrorExpected("'begin'");
            return;
        } else if (Is(TTok::Program) || Is(TTok::Uses)) {
            Error(Tok().pos, Spell(Kind()) + " must come first in the text");
            SkipUntil({TTok::Semicolon});
            Accept(TTok::Semicolon);
        } else {
            ErrorExpected("'begin'");
            SkipUntil({TTok::Begin, TTok::Var, TTok::Const, TTok::Type, TTok::Procedure, TTok::Function,
                       TTok::Program, TTok::Uses});
        }
        if (taken_ == before) Take();
    }
}

void TParser::ParseTrailingText() {
    if (!Is(TTok::Eof)) Warning(Tok().pos, "Text after the final 'end.' is ignored");
}

}  // namespace tarvik::pascal
