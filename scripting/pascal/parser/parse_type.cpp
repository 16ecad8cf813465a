// Types: names, static and dynamic arrays, records, enumerations; what is left out of them is
// named in a message and skipped.
#include "scripting/pascal/parser/parser_impl.h"

namespace tarvik::pascal {

TTypeNode* TParser::ParseType() {
    TNesting nesting(*this);
    const TPos pos = Tok().pos;
    switch (Kind()) {
        case TTok::Ident: {
            TNamedType* type = New<TNamedType>(pos);
            type->name = ExpectIdent();
            if (Is(TTok::LBracket)) {
                Error(Tok().pos, "Strings of a fixed length are not supported");
                SkipBalanced(TTok::LBracket, TTok::RBracket);
            } else if (Is(TTok::DotDot)) {
                Error(Tok().pos, "Subrange types are not supported");
                Take();
                ParseExpression();
                return nullptr;
            }
            return type;
        }
        case TTok::Packed:
            Take();
            return ParseType();
        case TTok::Array:
            return ParseArrayType();
        case TTok::Record:
            return ParseRecordType();
        case TTok::LParen:
            return ParseEnumType();
        case TTok::Class:
        case TTok::Object:
        case TTok::Interface:
        case TTok::Dispinterface:
            Error(pos, "User classes are not supported");
            SkipClassBody();
            return nullptr;
        case TTok::Set:
        case TTok::File:
            Error(pos, Is(TTok::Set) ? "Set types are not supported" : "File types are not supported");
            Take();
            if (Accept(TTok::Of)) ParseType();
            return nullptr;
        case TTok::Caret:
            Error(pos, "Pointer types are not supported");
            Take();
            ParseType();
            return nullptr;
        case TTok::Procedure:
        case TTok::Function:
            Error(pos, "Procedural types are not supported");
            Take();
            if (Is(TTok::LParen)) SkipBalanced(TTok::LParen, TTok::RParen);
            if (Accept(TTok::Colon)) ParseType();
            if (Accept(TTok::Of)) Expect(TTok::Object);  // "of object"
            return nullptr;
        case TTok::Int:
        case TTok::Minus:
        case TTok::Str:
            Error(pos, "Subrange types are not supported");
            ParseExpression();
            if (Accept(TTok::DotDot)) ParseExpression();
            return nullptr;
        default:
            ErrorExpected("Type");
            return nullptr;
    }
}

// "array of T" or "array[1..10, TColor] of T".
TTypeNode* TParser::ParseArrayType() {
    TArrayType* type = New<TArrayType>(Take().pos);
    if (Accept(TTok::LBracket)) {
        do {
            type->ranges.push_back(ParseElement());
        } while (Accept(TTok::Comma));
        Expect(TTok::RBracket);
    }
    if (!Expect(TTok::Of)) return type;
    if (Is(TTok::Const)) {
        Error(Tok().pos, "'array of const' is not supported");
        Take();
        return type;
    }
    type->element = ParseType();
    return type;
}

TTypeNode* TParser::ParseRecordType() {
    TRecordType* type = New<TRecordType>(Tok().pos);
    const TPos open = Take().pos;
    while (!Is(TTok::End) && !Is(TTok::Eof)) {
        const std::size_t before = taken_;
        if (Accept(TTok::Semicolon)) continue;
        if (Is(TTok::Ident)) {
            TFieldDecl field;
            field.names = ParseNameList();
            if (Expect(TTok::Colon)) field.type = ParseType();
            type->fields.push_back(std::move(field));
            if (!Accept(TTok::Semicolon) && !Is(TTok::End)) {
                ErrorMissing("';'");
                SkipUntil({TTok::Semicolon, TTok::End});
            }
        } else if (Is(TTok::Case)) {
            Error(Tok().pos, "Variant records are not supported");
            SkipUntil({TTok::End});
        } else if (In(Kind(), {TTok::Procedure, TTok::Function, TTok::Property, TTok::Constructor,
                               TTok::Destructor, TTok::Class})) {
            Error(Tok().pos, "Methods of records are not supported");
            SkipUntil({TTok::Semicolon, TTok::End});
        } else {
            ErrorExpected("Field name");
        }
        if (taken_ == before) Take();
    }
    ExpectEnd(open, "record");
    return type;
}

// "(Red, Green, Blue)" or "(Low = 1, High = 10)".
TTypeNode* TParser::ParseEnumType() {
    TEnumType* type = New<TEnumType>(Take().pos);
    do {
        TEnumValue value;
        value.name = ExpectIdent();
        if (Accept(TTok::Eq)) value.value = ParseExpression();
        type->values.push_back(value);
    } while (Accept(TTok::Comma));
    Expect(TTok::RParen);
    return type;
}

// After the message about a class type: its forward form "class;", "class of T", or its body
// up to the "end" that closes it (records inside it have their own "end").
void TParser::SkipClassBody() {
    Take();
    if (Is(TTok::Semicolon)) return;
    if (Accept(TTok::Of)) {
        ExpectIdent();
        return;
    }
    if (Is(TTok::LParen)) SkipBalanced(TTok::LParen, TTok::RParen);
    if (Is(TTok::Semicolon)) return;  // "class(TParent);"
    int open = 1;
    while (!Is(TTok::Eof)) {
        const TTok kind = Take().kind;
        if (kind == TTok::Record) ++open;
        if (kind == TTok::End && --open == 0) return;
    }
}

// At `open`: takes tokens up to the `close` that matches it.
void TParser::SkipBalanced(TTok open, TTok close) {
    int depth = 0;
    while (!Is(TTok::Eof)) {
        const TTok kind = Take().kind;
        if (kind == open) ++depth;
        if (kind == close && --depth <= 0) return;
    }
}

}  // namespace tarvik::pascal
