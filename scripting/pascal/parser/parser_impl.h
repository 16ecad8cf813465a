// The recursive-descent parser behind Parse(). Each construct that opens a nesting level takes a
// TNesting, so no text can recurse deeper than kMaxNesting; each loop that may find nothing it
// can read takes at least one token, so no text can make it spin.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/pascal/lexer/lexer.h"
#include "scripting/pascal/source/messages.h"
#include "scripting/pascal/tree/tree.h"

namespace tarvik::pascal {

class TParser {
  public:
    TParser(std::string_view text, TDialect dialect, TTree& tree, TMessages& messages);

    // Fills tree.program (already made by the caller).
    void ParseProgram();

  private:
    // Thrown to end the parse: messages full, nesting too deep, tree too large.
    struct TAbort {};

    // `levels` of nesting (one by default) for its lifetime; Deeper() adds one more (a link of
    // a chain).
    class TNesting {
      public:
        explicit TNesting(TParser& parser, int levels = 1);
        ~TNesting();
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;
        void Deeper();

      private:
        TParser& parser_;
        int levels_ = 0;
    };

    // ---- tokens and messages (parser.cpp)
    const TToken& Tok(std::size_t k = 0);
    TTok Kind(std::size_t k = 0) { return Tok(k).kind; }
    bool Is(TTok kind) { return Kind() == kind; }
    static bool In(TTok kind, std::initializer_list<TTok> kinds);
    bool IsWord(std::string_view word);  // an identifier spelled so, in any case
    TToken Take();
    bool Accept(TTok kind);
    bool Expect(TTok kind);
    void ExpectEnd(TPos openPos, std::string_view opener);
    TIdent ExpectIdent();  // an empty name after its message when the token is no identifier
    void Error(TPos pos, std::string text);
    // "<what> expected but <token> found", at the token.
    void ErrorExpected(std::string_view what);
    // The same for a closing or separating token that is missing ("';'", "')'", "'end' for
    // 'begin' at 3:1"): just after the last token taken when the token found starts a later
    // line, since that is where the missing one belongs.
    void ErrorMissing(std::string_view what, std::string_view context = {});
    void Warning(TPos pos, std::string text);
    [[noreturn]] void Fatal(TPos pos, std::string text);
    // Takes tokens until one of `stops` (not taken) or the end of the text.
    void SkipUntil(std::initializer_list<TTok> stops);
    template <class T>
    T* New(TPos pos) {
        if (tree_.NodeCount() >= kMaxNodes) Fatal(pos, "The script is too large to read");
        return tree_.New<T>(pos);
    }

    void ParseDwsProgram(TProgram& program);
    void ParsePsProgram(TProgram& program);
    void ParseTrailingText();

    // ---- declarations (parse_decl.cpp)
    bool StartsDeclaration();  // var, const, type, routines and what is left out of them
    void ParseDeclaration(std::vector<TNode*>& into);
    void ParseVarSection(std::vector<TNode*>& into);
    TVarDecl* ParseVarDecl();
    void ParseConstSection(std::vector<TNode*>& into);
    void ParseTypeSection(std::vector<TNode*>& into);
    TRoutine* ParseRoutine();
    void ParseParams(TRoutine& routine);
    void ParseDirectives(TRoutine& routine);
    void EndDeclaration();  // the ";" after a declaration, or a message and a skip past it
    std::vector<TIdent> ParseNameList();

    // ---- types (parse_type.cpp)
    TTypeNode* ParseType();
    TTypeNode* ParseArrayType();
    TTypeNode* ParseRecordType();
    TTypeNode* ParseEnumType();
    void SkipClassBody();
    void SkipBalanced(TTok open, TTok close);

    // ---- statements (parse_stmt.cpp)
    // Statements up to one of `ends` (not taken), the end of the text or a declaration that
    // cannot stand among statements. `topLevel`: the dws script itself, which a "begin ... end."
    // may end.
    void ParseStatements(std::vector<TNode*>& into, std::initializer_list<TTok> ends, bool topLevel = false);
    TNode* ParseStatement();
    TNode* ParseBody();  // the statement after "then", "else", "do": maybe empty
    TCompound* ParseCompound();
    TNode* ParseSimpleStatement();
    TNode* ParseIf();
    TNode* ParseCase();
    void ParseCaseBranch(TCase& node);
    TNode* ParseFor();
    TNode* ParseWhile();
    TNode* ParseRepeat();
    TNode* ParseTry();
    void ParseHandlers(TTry& node);
    TNode* ParseRaise();
    TNode* ParseExit();
    TNode* ParseWith();
    TNode* SkipUnsupportedStatement(const char* text);
    bool AtStatementEnd();
    bool StartsStatement(TTok kind) const;
    bool AtNewStatementLine();
    void SkipStatement(std::initializer_list<TTok> ends);

    // ---- expressions (parse_expr.cpp)
    TExpr* ParseExpression();
    TExpr* ParseLevel(int level);
    TExpr* ParseFactor();
    TExpr* ParsePrimary();
    TExpr* ParseSuffixes(TExpr* expr, TNesting& nesting);
    TExpr* ParseElement();  // an expression or a range "a..b"
    std::vector<TExpr*> ParseArguments(TTok close);
    TExpr* MakeBinary(TOp op, TPos pos, TExpr* left, TExpr* right);

    TLexer lexer_;
    TDialect dialect_;
    TTree& tree_;
    TMessages& messages_;
    std::deque<TToken> ahead_;
    std::size_t taken_ = 0;  // tokens taken so far, to see that a loop moved on
    int lastLine_ = 0;       // line of the last token taken
    TPos lastEnd_{1, 1};     // just after the last token taken
    bool lastBroken_ = false;
    std::size_t takenAtLastError_ = static_cast<std::size_t>(-1);
    int nesting_ = 0;
    bool ended_ = false;  // dws: a top-level "begin ... end." closed the script
};

}  // namespace tarvik::pascal
