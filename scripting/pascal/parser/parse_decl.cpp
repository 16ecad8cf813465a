// Declarations: var, const and type sections, procedures and functions.
#include <string>

#include "platform/rtl/text.h"
#include "scripting/pascal/parser/parser_impl.h"

namespace tarvik::pascal {

namespace {

// Directives of other Pascal compilers that have no meaning in a script.
bool IsUnsupportedDirective(const std::string& lower) {
    static const char* const kWords[] = {"abstract", "assembler", "cdecl",       "deprecated", "dynamic",
                                         "export",   "external",  "inline",      "override",   "pascal",
                                         "platform", "register",  "reintroduce", "safecall",   "static",
                                         "stdcall",  "varargs",   "virtual"};
    for (const char* w : kWords)
        if (lower == w) return true;
    return false;
}

}  // namespace

bool TParser::StartsDeclaration() {
    return In(Kind(), {TTok::Var, TTok::Const, TTok::Type, TTok::Procedure, TTok::Function, TTok::Label,
                       TTok::Constructor, TTok::Destructor, TTok::Threadvar, TTok::Resourcestring});
}

void TParser::ParseDeclaration(std::vector<TNode*>& into) {
    const TPos pos = Tok().pos;
    switch (Kind()) {
        case TTok::Var:
            return ParseVarSection(into);
        case TTok::Const:
            return ParseConstSection(into);
        case TTok::Type:
            return ParseTypeSection(into);
        case TTok::Procedure:
        case TTok::Function:
            into.push_back(ParseRoutine());
            return;
        case TTok::Constructor:
        case TTok::Destructor:
            Error(pos, "User classes are not supported");
            ParseRoutine();
            return;
        case TTok::Threadvar:
        case TTok::Resourcestring:
            Error(pos, Spell(Kind()) + " is not supported");
            if (Is(TTok::Threadvar))
                ParseVarSection(into);
            else
                ParseConstSection(into);
            return;
        default:  // label
            Error(pos, "Labels are not supported");
            SkipUntil({TTok::Semicolon});
            Accept(TTok::Semicolon);
            return;
    }
}

std::vector<TIdent> TParser::ParseNameList() {
    std::vector<TIdent> names;
    do {
        names.push_back(ExpectIdent());
    } while (Accept(TTok::Comma));
    return names;
}

void TParser::EndDeclaration() {
    if (Accept(TTok::Semicolon)) return;
    ErrorMissing("';'");
    SkipUntil({TTok::Semicolon, TTok::Begin, TTok::End, TTok::Var, TTok::Const, TTok::Type, TTok::Procedure,
               TTok::Function});
    Accept(TTok::Semicolon);
}

// "var" then declarations; a further one starts with "name," or "name:", so that in the dws
// dialect the statement after "var x := 1;" is not taken for a declaration.
void TParser::ParseVarSection(std::vector<TNode*>& into) {
    Take();
    do {
        into.push_back(ParseVarDecl());
    } while (Is(TTok::Ident) && (Kind(1) == TTok::Comma || Kind(1) == TTok::Colon));
}

TVarDecl* TParser::ParseVarDecl() {
    TVarDecl* decl = New<TVarDecl>(Tok().pos);
    decl->names = ParseNameList();
    const bool typed = Accept(TTok::Colon);
    if (typed) decl->type = ParseType();
    // dws: "var x := 1;", "var x: Integer := 1;", "var x: Integer = 1;"
    if (Is(TTok::Assign) || (Is(TTok::Eq) && typed)) {
        if (dialect_ == TDialect::Ps) Error(Tok().pos, "Variables have no initial value in the ps dialect");
        Take();
        decl->init = ParseExpression();
    } else if (!typed) {
        ErrorMissing("':'");
    }
    EndDeclaration();
    return decl;
}

void TParser::ParseConstSection(std::vector<TNode*>& into) {
    Take();
    do {
        TConstDecl* decl = New<TConstDecl>(Tok().pos);
        decl->name = ExpectIdent();
        if (Accept(TTok::Colon)) decl->type = ParseType();
        if (Expect(TTok::Eq)) decl->value = ParseExpression();
        EndDeclaration();
        into.push_back(decl);
    } while (Is(TTok::Ident) && (Kind(1) == TTok::Eq || Kind(1) == TTok::Colon));
}

void TParser::ParseTypeSection(std::vector<TNode*>& into) {
    Take();
    do {
        TTypeDecl* decl = New<TTypeDecl>(Tok().pos);
        decl->name = ExpectIdent();
        if (Expect(TTok::Eq)) decl->type = ParseType();
        EndDeclaration();
        into.push_back(decl);
    } while (Is(TTok::Ident) && Kind(1) == TTok::Eq);
}

// procedure|function Name[(params)][: Result]; directives; [local declarations begin ... end;]
TRoutine* TParser::ParseRoutine() {
    TNesting nesting(*this);
    TRoutine* routine = New<TRoutine>(Tok().pos);
    routine->isFunction = Is(TTok::Function);
    Take();
    routine->name = ExpectIdent();
    if (Is(TTok::Dot)) {
        Error(Tok().pos, "Methods of user classes are not supported");
        while (Accept(TTok::Dot)) ExpectIdent();
    }
    if (Accept(TTok::LParen)) {
        if (!Is(TTok::RParen)) ParseParams(*routine);
        Expect(TTok::RParen);
    }
    if (Accept(TTok::Colon)) routine->result = ParseType();
    EndDeclaration();
    ParseDirectives(*routine);
    if (routine->forward) return routine;
    while (StartsDeclaration()) ParseDeclaration(routine->decls);
    if (Is(TTok::Begin)) {
        routine->body = ParseCompound();
        EndDeclaration();
    } else {
        ErrorExpected("'begin'");
    }
    return routine;
}

// "a, b: Integer; var s: string; const c: Float = 1.5; out r: Integer"
void TParser::ParseParams(TRoutine& routine) {
    do {
        TParam param;
        if (Accept(TTok::Var)) {
            param.mode = TParamMode::Var;
        } else if (Accept(TTok::Const)) {
            param.mode = TParamMode::Const;
        } else if (IsWord("out") && Kind(1) == TTok::Ident) {
            Take();
            param.mode = TParamMode::Out;
        }
        param.names = ParseNameList();
        if (Expect(TTok::Colon)) param.type = ParseType();
        if (Accept(TTok::Eq)) param.defaultValue = ParseExpression();
        routine.params.push_back(std::move(param));
    } while (Accept(TTok::Semicolon));
}

// "overload;", "forward;"; directives of other compilers get a message.
void TParser::ParseDirectives(TRoutine& routine) {
    while (Is(TTok::Ident)) {
        const std::string word = rtl::LowerCase(Tok().text);
        if (word == "overload") {
            routine.overload = true;
        } else if (word == "forward") {
            routine.forward = true;
        } else if (IsUnsupportedDirective(word)) {
            Error(Tok().pos, "Directive '" + word + "' is not supported");
        } else {
            return;
        }
        Take();
        EndDeclaration();
    }
}

}  // namespace tarvik::pascal
