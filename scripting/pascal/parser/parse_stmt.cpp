// Statements. After an error in a statement the parser moves on to the next one: past the next
// ";", to the "end" (or "until", "except", "finally") of the block, to a "begin" or a
// declaration, or to a later line that starts as a statement does. A ";" forgotten at the end
// of a line is reported and the next line read as a statement of its own.
#include "scripting/pascal/parser/parser_impl.h"

namespace tarvik::pascal {

bool TParser::StartsStatement(TTok kind) const {
    return In(kind, {TTok::Ident, TTok::Begin, TTok::If, TTok::Case, TTok::For, TTok::While, TTok::Repeat,
                     TTok::Try, TTok::Raise, TTok::Break, TTok::Continue, TTok::Exit, TTok::With, TTok::Var,
                     TTok::Const, TTok::Goto, TTok::Inherited, TTok::Asm});
}

bool TParser::AtStatementEnd() {
    return In(Kind(),
              {TTok::Semicolon, TTok::End, TTok::Else, TTok::Until, TTok::Except, TTok::Finally, TTok::Eof});
}

// A token on a later line than the last one taken that starts a statement: a statement word, or
// a name followed by what follows the name at the start of an assignment or a call.
bool TParser::AtNewStatementLine() {
    if (Tok().pos.line <= lastLine_) return false;
    if (Is(TTok::Ident))
        return In(Kind(1),
                  {TTok::Assign, TTok::PlusAssign, TTok::MinusAssign, TTok::StarAssign, TTok::SlashAssign,
                   TTok::Eq, TTok::LParen, TTok::LBracket, TTok::Dot, TTok::Semicolon});
    return StartsStatement(Kind());
}

void TParser::SkipStatement(std::initializer_list<TTok> ends) {
    while (!Is(TTok::Eof) && !In(Kind(), ends) && !AtNewStatementLine() &&
           !In(Kind(), {TTok::End, TTok::Until, TTok::Except, TTok::Finally, TTok::Begin, TTok::Type,
                        TTok::Procedure, TTok::Function})) {
        if (Take().kind == TTok::Semicolon) return;
    }
}

void TParser::ParseStatements(std::vector<TNode*>& into, std::initializer_list<TTok> ends, bool topLevel) {
    while (true) {
        while (Accept(TTok::Semicolon)) {
        }
        if (Is(TTok::Eof) || In(Kind(), ends)) return;
        // "end." closes the text: the block that is still open reports its missing "end".
        if (Is(TTok::Dot) && !topLevel) return;
        if (In(Kind(), {TTok::Procedure, TTok::Function, TTok::Type, TTok::Label, TTok::Constructor,
                        TTok::Destructor}))
            return;
        const std::size_t before = taken_;
        const int errors = messages_.ErrorCount();
        if (Is(TTok::Var) || Is(TTok::Const)) {
            if (dialect_ == TDialect::Ps)
                Error(Tok().pos, "Declarations among statements are not allowed in the ps dialect");
            if (Is(TTok::Var))
                ParseVarSection(into);
            else
                ParseConstSection(into);
            continue;
        }
        TNode* stmt = ParseStatement();
        if (stmt != nullptr) into.push_back(stmt);
        if (topLevel && dialect_ == TDialect::Dws && As<TCompound>(stmt) != nullptr && Accept(TTok::Dot)) {
            ended_ = true;
            return;
        }
        if (Accept(TTok::Semicolon)) continue;
        if (Is(TTok::Eof) || In(Kind(), ends) || (Is(TTok::Dot) && !topLevel)) return;
        if (messages_.ErrorCount() == errors) ErrorMissing("';'");
        if (AtNewStatementLine()) continue;
        SkipStatement(ends);
        if (taken_ == before) Take();
    }
}

TNode* TParser::ParseStatement() {
    TNesting nesting(*this);
    switch (Kind()) {
        case TTok::Begin:
            return ParseCompound();
        case TTok::If:
            return ParseIf();
        case TTok::Case:
            return ParseCase();
        case TTok::For:
            return ParseFor();
        case TTok::While:
            return ParseWhile();
        case TTok::Repeat:
            return ParseRepeat();
        case TTok::Try:
            return ParseTry();
        case TTok::Raise:
            return ParseRaise();
        case TTok::Exit:
            return ParseExit();
        case TTok::Break:
            return New<TBreak>(Take().pos);
        case TTok::Continue:
            return New<TContinue>(Take().pos);
        case TTok::With:
            return ParseWith();
        case TTok::Goto:
            return SkipUnsupportedStatement("'goto' is not supported");
        case TTok::Inherited:
            return SkipUnsupportedStatement("'inherited' is not supported: there are no user classes");
        case TTok::Asm:
            return SkipUnsupportedStatement("'asm' blocks are not supported");
        case TTok::Ident:
        case TTok::LParen:
            return ParseSimpleStatement();
        default:
            ErrorExpected("Statement");
            return nullptr;
    }
}

TNode* TParser::SkipUnsupportedStatement(const char* text) {
    Error(Tok().pos, text);
    const bool block = Take().kind == TTok::Asm;
    SkipUntil({block ? TTok::End : TTok::Semicolon, TTok::End});
    if (block) Accept(TTok::End);
    return nullptr;
}

TNode* TParser::ParseBody() {
    if (AtStatementEnd()) return nullptr;
    return ParseStatement();
}

TCompound* TParser::ParseCompound() {
    TCompound* block = New<TCompound>(Take().pos);
    ParseStatements(block->stmts, {TTok::End});
    ExpectEnd(block->pos, "begin");
    return block;
}

// An assignment or a call. "x = 1" where ":=" was meant is reported and read as the assignment.
TNode* TParser::ParseSimpleStatement() {
    const TPos pos = Tok().pos;
    if (Is(TTok::Ident) && Kind(1) == TTok::Colon) {
        Error(pos, "Labels are not supported");
        Take();
        Take();
        return ParseBody();
    }
    TExpr* expr = ParseExpression();
    TAssignOp op;
    switch (Kind()) {
        case TTok::Assign:
            op = TAssignOp::Assign;
            break;
        case TTok::PlusAssign:
            op = TAssignOp::Add;
            break;
        case TTok::MinusAssign:
            op = TAssignOp::Sub;
            break;
        case TTok::StarAssign:
            op = TAssignOp::Mul;
            break;
        case TTok::SlashAssign:
            op = TAssignOp::Divide;
            break;
        default: {
            TBinary* eq = As<TBinary>(expr);
            if (eq != nullptr && eq->op == TOp::Eq &&
                (As<TName>(eq->left) != nullptr || As<TMember>(eq->left) != nullptr ||
                 As<TIndex>(eq->left) != nullptr)) {
                Error(eq->pos, "':=' expected but '=' found");
                TAssign* assign = New<TAssign>(pos);
                assign->target = eq->left;
                assign->value = eq->right;
                return assign;
            }
            TCallStmt* call = New<TCallStmt>(pos);
            call->expr = expr;
            return call;
        }
    }
    if (op != TAssignOp::Assign && dialect_ == TDialect::Ps)
        Error(Tok().pos, Spell(Kind()) + " is not available in the ps dialect; write x := x + y");
    TAssign* assign = New<TAssign>(pos);
    assign->op = op;
    assign->target = expr;
    Take();
    assign->value = ParseExpression();
    return assign;
}

// if ... then ... else if ... then ... else ...: one node, so long chains do not nest.
TNode* TParser::ParseIf() {
    TIf* node = New<TIf>(Tok().pos);
    while (true) {
        Take();  // "if"
        TIfBranch branch;
        branch.cond = ParseExpression();
        Expect(TTok::Then);
        branch.then = ParseBody();
        node->branches.push_back(branch);
        if (!Accept(TTok::Else)) return node;
        if (!Is(TTok::If)) {
            node->hasElse = true;
            node->elseStmt = ParseBody();
            return node;
        }
    }
}

TNode* TParser::ParseCase() {
    TCase* node = New<TCase>(Take().pos);
    node->selector = ParseExpression();
    Expect(TTok::Of);
    while (!Is(TTok::End) && !Is(TTok::Else) && !Is(TTok::Eof)) {
        const std::size_t before = taken_;
        if (!Accept(TTok::Semicolon)) ParseCaseBranch(*node);
        if (taken_ == before) Take();
    }
    if (Accept(TTok::Else)) {
        node->hasElse = true;
        ParseStatements(node->elseStmts, {TTok::End});
    }
    ExpectEnd(node->pos, "case");
    return node;
}

// "1, 3..5: statement;"
void TParser::ParseCaseBranch(TCase& node) {
    TCaseBranch branch;
    do {
        branch.labels.push_back(ParseElement());
    } while (Accept(TTok::Comma));
    if (Expect(TTok::Colon)) branch.stmt = ParseBody();
    node.branches.push_back(branch);
    if (Accept(TTok::Semicolon) || Is(TTok::End) || Is(TTok::Else)) return;
    ErrorMissing("';'");
    SkipUntil({TTok::Semicolon, TTok::End, TTok::Else});
}

// for [var] i := a to|downto b do statement
TNode* TParser::ParseFor() {
    TFor* node = New<TFor>(Take().pos);
    if (Is(TTok::Var)) {
        if (dialect_ == TDialect::Ps)
            Error(Tok().pos, "Declarations among statements are not allowed in the ps dialect");
        Take();
        node->declaresVar = true;
    }
    node->var = ExpectIdent();
    if (Is(TTok::In)) {
        Error(Tok().pos, "'for ... in' loops are not supported");
        Take();
        ParseExpression();
    } else {
        Expect(TTok::Assign);
        node->from = ParseExpression();
        if (Accept(TTok::Downto))
            node->downto = true;
        else
            Expect(TTok::To);
        node->to = ParseExpression();
    }
    Expect(TTok::Do);
    node->body = ParseBody();
    return node;
}

TNode* TParser::ParseWhile() {
    TWhile* node = New<TWhile>(Take().pos);
    node->cond = ParseExpression();
    Expect(TTok::Do);
    node->body = ParseBody();
    return node;
}

TNode* TParser::ParseRepeat() {
    TRepeat* node = New<TRepeat>(Take().pos);
    ParseStatements(node->stmts, {TTok::Until});
    if (!Accept(TTok::Until)) {
        ErrorMissing("'until'", " for 'repeat' at " + std::to_string(node->pos.line) + ":" +
                                    std::to_string(node->pos.col));
        return node;
    }
    node->cond = ParseExpression();
    return node;
}

// try ... except [on E: Exception do ...; else ...] end, or try ... finally ... end
TNode* TParser::ParseTry() {
    TTry* node = New<TTry>(Take().pos);
    ParseStatements(node->body, {TTok::Except, TTok::Finally, TTok::End});
    if (Accept(TTok::Except)) {
        node->hasExcept = true;
        if (IsWord("on"))
            ParseHandlers(*node);
        else
            ParseStatements(node->exceptStmts, {TTok::End});
    } else if (Accept(TTok::Finally)) {
        node->hasFinally = true;
        ParseStatements(node->finallyStmts, {TTok::End});
    } else {
        ErrorExpected("'except' or 'finally'");
    }
    ExpectEnd(node->pos, "try");
    return node;
}

void TParser::ParseHandlers(TTry& node) {
    while (IsWord("on")) {
        THandler handler;
        handler.pos = Take().pos;
        if (Kind(1) == TTok::Colon) {
            handler.var = ExpectIdent();
            Take();
        }
        handler.type = ExpectIdent();
        if (Expect(TTok::Do)) handler.stmt = ParseBody();
        node.handlers.push_back(handler);
        if (!Accept(TTok::Semicolon)) break;
    }
    if (Accept(TTok::Else)) ParseStatements(node.exceptStmts, {TTok::End});
}

TNode* TParser::ParseRaise() {
    TRaise* node = New<TRaise>(Take().pos);
    if (!AtStatementEnd()) node->exception = ParseExpression();
    if (IsWord("at")) {
        Error(Tok().pos, "'raise ... at' is not supported");
        Take();
        ParseExpression();
    }
    return node;
}

// exit, or exit(value) in a function
TNode* TParser::ParseExit() {
    TExit* node = New<TExit>(Take().pos);
    if (Accept(TTok::LParen)) {
        if (!Is(TTok::RParen)) node->value = ParseExpression();
        Expect(TTok::RParen);
    }
    return node;
}

// Left out: reported, and its statement read on its own so that its errors are found too.
TNode* TParser::ParseWith() {
    Error(Tok().pos, "'with' statements are not supported");
    Take();
    do {
        ParseExpression();
    } while (Accept(TTok::Comma));
    Expect(TTok::Do);
    return ParseBody();
}

}  // namespace tarvik::pascal
