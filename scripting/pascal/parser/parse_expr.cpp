// Expressions with the Pascal precedence, lowest first:
//   = <> < > <= >= in is  |  + - or xor  |  * / div mod and shl shr as  |  not, unary - +
// Operators of one level group from the left; every operand of a chain counts as one level of
// nesting, so a tree is never deeper than the nesting limit.
#include "scripting/pascal/parser/parser_impl.h"

namespace tarvik::pascal {

namespace {

// Levels of the binary operators, lowest first.
enum : int { kRelational, kAdding, kMultiplying, kLevels };

// The binary operator that the token spells and its level; false for any other token.
bool BinaryOp(TTok kind, TOp& op, int& level) {
    struct TEntry {
        TTok kind;
        TOp op;
        int level;
    };
    static constexpr TEntry kOps[] = {
        {TTok::Eq, TOp::Eq, kRelational},     {TTok::Ne, TOp::Ne, kRelational},
        {TTok::Lt, TOp::Lt, kRelational},     {TTok::Gt, TOp::Gt, kRelational},
        {TTok::Le, TOp::Le, kRelational},     {TTok::Ge, TOp::Ge, kRelational},
        {TTok::In, TOp::In, kRelational},     {TTok::Is, TOp::Is, kRelational},
        {TTok::Plus, TOp::Add, kAdding},      {TTok::Minus, TOp::Sub, kAdding},
        {TTok::Or, TOp::Or, kAdding},         {TTok::Xor, TOp::Xor, kAdding},
        {TTok::Star, TOp::Mul, kMultiplying}, {TTok::Slash, TOp::Divide, kMultiplying},
        {TTok::Div, TOp::Div, kMultiplying},  {TTok::Mod, TOp::Mod, kMultiplying},
        {TTok::And, TOp::And, kMultiplying},  {TTok::Shl, TOp::Shl, kMultiplying},
        {TTok::Shr, TOp::Shr, kMultiplying},  {TTok::As, TOp::As, kMultiplying},
    };
    for (const TEntry& e : kOps) {
        if (e.kind == kind) {
            op = e.op;
            level = e.level;
            return true;
        }
    }
    return false;
}

}  // namespace

TExpr* TParser::MakeBinary(TOp op, TPos pos, TExpr* left, TExpr* right) {
    TBinary* node = New<TBinary>(pos);
    node->op = op;
    node->left = left;
    node->right = right;
    return node;
}

TExpr* TParser::ParseExpression() {
    return ParseLevel(kRelational);
}

// Operands of the next level joined by the operators of `level`.
TExpr* TParser::ParseLevel(int level) {
    TNesting nesting(*this, level == kRelational ? 1 : 0);
    const auto operand = [&] { return level + 1 < kLevels ? ParseLevel(level + 1) : ParseFactor(); };
    TExpr* left = operand();
    TOp op;
    int found;
    while (BinaryOp(Kind(), op, found) && found == level) {
        nesting.Deeper();
        const TPos pos = Take().pos;
        left = MakeBinary(op, pos, left, operand());
    }
    return left;
}

TExpr* TParser::ParseFactor() {
    const TPos pos = Tok().pos;
    TOp op;
    switch (Kind()) {
        case TTok::Not:
            op = TOp::Not;
            break;
        case TTok::Minus:
            op = TOp::Neg;
            break;
        case TTok::Plus:
            op = TOp::Plus;
            break;
        case TTok::At: {
            Error(pos, "Pointers are not supported");
            Take();
            TNesting nesting(*this);
            return ParseFactor();
        }
        default:
            return ParsePrimary();
    }
    Take();
    TNesting nesting(*this);
    TUnary* node = New<TUnary>(pos);
    node->op = op;
    node->operand = ParseFactor();
    return node;
}

TExpr* TParser::ParsePrimary() {
    TNesting nesting(*this, 0);
    const TPos pos = Tok().pos;
    TExpr* expr = nullptr;
    switch (Kind()) {
        case TTok::Int: {
            auto* lit = New<TIntLit>(pos);
            lit->value = Take().intValue;
            expr = lit;
            break;
        }
        case TTok::Real: {
            auto* lit = New<TRealLit>(pos);
            TToken t = Take();
            lit->value = t.realValue;
            lit->text = std::move(t.text);
            expr = lit;
            break;
        }
        case TTok::Str: {
            auto* lit = New<TStrLit>(pos);
            lit->value = Take().text;
            expr = lit;
            break;
        }
        case TTok::True:
        case TTok::False: {
            auto* lit = New<TBoolLit>(pos);
            lit->value = Take().kind == TTok::True;
            expr = lit;
            break;
        }
        case TTok::Nil:
            Take();
            expr = New<TNilLit>(pos);
            break;
        case TTok::Ident: {
            auto* name = New<TName>(pos);
            name->name = Take().text;
            expr = name;
            break;
        }
        case TTok::LParen: {
            Take();
            if (Is(TTok::Ident) && Kind(1) == TTok::Colon) {  // "(X: 1; Y: 2)": a record constant
                auto* rec = New<TRecordConst>(pos);
                do {
                    if (Is(TTok::RParen)) break;
                    TRecordConst::TFieldValue f;
                    f.name = ExpectIdent();
                    Expect(TTok::Colon);
                    f.value = ParseExpression();
                    rec->fields.push_back(f);
                } while (Accept(TTok::Semicolon));
                Expect(TTok::RParen);
                expr = rec;
                break;
            }
            TExpr* first = ParseExpression();
            if (Is(TTok::Comma)) {  // "(1, 2, 3)": the value of an array constant
                auto* list = New<TArrayConst>(pos);
                list->elements.push_back(first);
                while (Accept(TTok::Comma)) list->elements.push_back(ParseExpression());
                first = list;
            }
            Expect(TTok::RParen);
            expr = first;
            break;
        }
        case TTok::LBracket: {
            Take();
            auto* set = New<TSetCtor>(pos);
            if (!Is(TTok::RBracket)) set->elements = ParseArguments(TTok::RBracket);
            Expect(TTok::RBracket);
            expr = set;
            break;
        }
        case TTok::Inherited:
            Error(pos, "'inherited' is not supported: there are no user classes");
            Take();
            nesting.Deeper();
            return ParsePrimary();
        default:
            ErrorExpected("Expression");
            return nullptr;
    }
    return ParseSuffixes(expr, nesting);
}

// .member, [index, ...], (argument, ...) after a primary; each one level deeper.
TExpr* TParser::ParseSuffixes(TExpr* expr, TNesting& nesting) {
    while (true) {
        const TPos pos = Tok().pos;
        switch (Kind()) {
            case TTok::Dot: {
                nesting.Deeper();
                Take();
                auto* member = New<TMember>(Tok().pos);
                member->object = expr;
                if (Is(TTok::Ident) || IsKeyword(Kind())) {  // "Q.SQL", "E.Message", also "x.Type"
                    TToken t = Take();
                    member->member = {std::move(t.text), t.pos};
                } else {
                    ErrorExpected("Identifier");
                }
                expr = member;
                break;
            }
            case TTok::LBracket: {
                nesting.Deeper();
                Take();
                auto* index = New<TIndex>(pos);
                index->object = expr;
                index->indexes = ParseArguments(TTok::RBracket);
                Expect(TTok::RBracket);
                expr = index;
                break;
            }
            case TTok::LParen: {
                nesting.Deeper();
                Take();
                auto* call = New<TCall>(pos);
                call->callee = expr;
                if (!Is(TTok::RParen)) call->args = ParseArguments(TTok::RParen);
                Expect(TTok::RParen);
                expr = call;
                break;
            }
            case TTok::Caret:
                Error(pos, "Pointers are not supported");
                Take();
                break;
            default:
                return expr;
        }
    }
}

TExpr* TParser::ParseElement() {
    TExpr* low = ParseExpression();
    if (!Is(TTok::DotDot)) return low;
    auto* range = New<TRange>(Take().pos);
    range->low = low;
    range->high = ParseExpression();
    return range;
}

// Elements separated by commas up to `close`; inside brackets an element may be a range.
std::vector<TExpr*> TParser::ParseArguments(TTok close) {
    std::vector<TExpr*> items;
    do {
        items.push_back(close == TTok::RBracket ? ParseElement() : ParseExpression());
    } while (Accept(TTok::Comma));
    return items;
}

}  // namespace tarvik::pascal
