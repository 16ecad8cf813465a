// The Lua highlighter's tokens and ranges.
#include "configurator/model/lua_highlighter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik::conf {
namespace {

// Each line's tokens as "kind:text" (k key, l library, c comment, s string, i identifier,
// u unknown, _ space) and the range after it; the range carries to the next line.
std::vector<std::string> Scan(const std::vector<std::string>& lines) {
    static const char* kCodes = "cikln_su";
    TSynLuaSyn syn;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string row;
        for (syn.SetLine(line); !syn.GetEol(); syn.Next()) {
            if (syn.GetTokenKind() == TtkTokenKind::tkNull) continue;
            const char code = kCodes[static_cast<int>(syn.GetTokenKind())];
            row += std::string(1, code) + ":" + std::string(syn.GetToken()) + " ";
        }
        row += "|" + std::to_string(static_cast<int>(syn.GetRange()));
        out.push_back(row);
    }
    return out;
}

TEST(LuaHighlighter, TokensAndRangesOfTheEdgeCases) {
    const struct {
        std::vector<std::string> lines;
        std::vector<std::string> expected;
    } cases[] = {
        // two hyphens and "[[" make a line comment; the next line is code
        {{"--[[ note", "x = 1"}, {"c:--[[ note |2", "i:x _:  u:= _:  u:1 |2"}},
        // an assignment followed by "[[" opens a block comment up to the first "]]"
        {{"s = [[abc", "local y", "end]] print(1)"},
         {"i:s _:  u:= _:  c:[[ c:abc |1", "c:local y |1", "c:end]] _:  l:print u:( u:1 u:) |0"}},
        // library and reserved words, case-sensitive
        {{"print table local function Print Local"},
         {"l:print _:  l:table _:  k:local _:  k:function _:  i:Print _:  i:Local |0"}},
        // a number is one unknown token per digit
        {{"123"}, {"u:1 u:2 u:3 |0"}},
        // an unterminated string ends with its line; the next line is code
        {{"a = \"open", "b = 'x' .. \"y\""},
         {"i:a _:  u:= _:  s:\"open |4", "i:b _:  u:= _:  s:'x' _:  u:. u:. _:  s:\"y\" |0"}},
        {{"x - y [ 1 ]", "\tif_1 then"}, {"i:x _:  i:- _:  i:y _:  i:[ _:  u:1 _:  u:] |0", "_:\t i:if_1 _:  k:then |0"}},
        {{""}, {"|0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Scan(c.lines), c.expected) << c.lines.front();
}

TEST(LuaHighlighter, WordTableAttributesAndKeyWords) {
    EXPECT_EQ(TSynLuaSyn::KeyWords(),
              "and,assert,break,do,else,elseif,end,error,false,for,function,if,in,local,math,nil,not,or,print,"
              "repeat,return,string,table,then,true,until,while");
    EXPECT_EQ(TSynLuaSyn::WordKind("elseif"), TtkTokenKind::tkKey);
    EXPECT_EQ(TSynLuaSyn::WordKind("math"), TtkTokenKind::tkLibrary);
    EXPECT_EQ(TSynLuaSyn::WordKind("whilex"), TtkTokenKind::tkIdentifier);
    EXPECT_STREQ(TSynLuaSyn::TokenAttribute(TtkTokenKind::tkUnknown)->Name, "Identifier");
    EXPECT_EQ(TSynLuaSyn::TokenAttribute(TtkTokenKind::tkNull), nullptr);
    const TLuaAttribute* key = TSynLuaSyn::DefaultAttribute(2);
    EXPECT_STREQ(key->FriendlyName, "Reserved Word");
    EXPECT_EQ(key->Rgb, 0x000080);
    EXPECT_TRUE(key->Bold);
    EXPECT_TRUE(TSynLuaSyn::DefaultAttribute(0)->Italic);
    EXPECT_EQ(TSynLuaSyn::DefaultAttribute(5), nullptr);
    EXPECT_EQ(TSynLuaSyn::LibraryAttribute()->Rgb, 0x800080);
}

}  // namespace
}  // namespace tarvik::conf
