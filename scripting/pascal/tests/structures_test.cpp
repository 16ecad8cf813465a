// Structured types and host objects through the library: copy and share rules, the places a
// routine writes into, the checks of the compile, and a class a host registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scripting/pascal/eval/run.h"

namespace tarvik::pascal {
namespace {

std::string Messages(const std::string& text, const THostLibrary& library = {}, TDialect dialect = TDialect::Dws) {
    const TCompileResult r = Compile(text, dialect, library);
    std::string out;
    for (const TMessage& m : r.messages.Sorted()) out += FormatMessage(m) + "\n";
    return out;
}

TRunResult RunText(const std::string& text, const THostLibrary& library = {}, TDialect dialect = TDialect::Dws) {
    const TCompileResult c = Compile(text, dialect, library);
    if (c.program == nullptr) {
        TRunResult none;
        none.end = TRunEnd::Error;
        none.message = Messages(text, library, dialect);
        return none;
    }
    return pascal::Run(*c.program, {});
}

TEST(Structures, RecordsAndStaticArraysAreCopiedDynamicArraysShared) {
    const TRunResult r = RunText(
        "type TR = record A: array[0..1] of Integer; S: String; end;\n"
        "var x, y: TR; d, e: array of TR;\n"
        "procedure Change(r: TR); begin r.A[0] := 9; PrintLn(r.A[0]); end;\n"
        "procedure SetIt(var r: TR); begin r.S := 'set'; end;\n"
        "x.A[0] := 1; y := x; y.A[0] := 2; Change(x);\n"
        "PrintLn(IntToStr(x.A[0]) + ' ' + IntToStr(y.A[0]));\n"
        "SetLength(d, 1); d[0] := x; e := d; e[0].A[1] := 5; SetIt(d[0]);\n"
        "PrintLn(IntToStr(d[0].A[1]) + ' ' + d[0].S + ' ' + IntToStr(x.A[1]));\n"
        "SetLength(e, 3); e[2].S := 'only e';\n"
        "PrintLn(IntToStr(Length(d)) + ' ' + IntToStr(Length(e)) + ' ' + e[0].S);\n");
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "9\n1 2\n5 set 0\n1 3 set\n");
}

TEST(Structures, AStaticArrayGoesToAnArrayOfParameterByValue) {
    const TRunResult r = RunText(
        "function Sum(const A: array of Integer): Integer;\n"
        "var i: Integer; begin Result := 0; for i := Low(A) to High(A) do Result := Result + A[i]; end;\n"
        "var s: array[5..7] of Integer; var d: array of Integer;\n"
        "s[5] := 1; s[7] := 10; d := [4, 5];\n"
        "PrintLn(IntToStr(Sum(s)) + ' ' + IntToStr(Sum(d)) + ' ' + IntToStr(s[7]));\n");
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "11 9 10\n");
    EXPECT_NE(RunText("procedure P(var A: array of Integer); begin end;\nvar s: array[1..2] of Integer;\nP(s);")
                  .message.find("No overload of 'P' takes (array)"),
              std::string::npos);
}

TEST(Structures, DwsMethodsOfDynamicArrays) {
    const TRunResult r = RunText(
        "var a, b: array of String;\n"
        "b := a;\n"
        "a.Add('x'); a.Push('y'); a.Insert(0, 'w'); a.Add('z');\n"
        "PrintLn(IntToStr(a.Length) + ' ' + IntToStr(a.Count) + ' ' + IntToStr(a.High) + ' ' + IntToStr(a.Low));\n"
        "a.Delete(1); a.Delete(1, 5);\n"
        "PrintLn(a[0] + ' ' + IntToStr(a.IndexOf('w')) + ' ' + IntToStr(a.IndexOf('q')) + ' ' + IntToStr(Length(b)));\n"
        "b := a; b.Add('v'); PrintLn(IntToStr(a.Length));\n"
        "procedure P(var s: String); begin a.Clear; a.SetLength(3); s := 'kept'; end;\n"
        "P(a[0]); PrintLn(IntToStr(a.Length) + '[' + a[0] + ']' + b[0]);\n"
        "a.Delete(7);\n");
    // b shares a's store from the first assignment, while both were empty.
    EXPECT_EQ(r.output, "4 4 3 0\nw 0 -1 1\n2\n3[]kept\n");
    EXPECT_EQ(r.message, "Runtime error 10:9: Index 7 out of range (0..2)");
    EXPECT_EQ(Messages("var a: array of Integer;\na.Add('x');"),
              "Error 2:7: Incompatible types: Integer expected but String found\n");
    EXPECT_NE(Messages("var a: array of Integer;\nbegin a.Add(1); end.", {}, TDialect::Ps).find("Members are supported"),
              std::string::npos);
}

TEST(Structures, AnEmptyDwsDynamicArrayIsSharedLikeAnyOther) {
    const TRunResult r = RunText(
        "var a: array of Integer;\n"
        "var b := a;\n"
        "a.Add(5);\n"
        "procedure AddTo(x: array of Integer); begin x.Add(1); end;\n"
        "var c: array of Integer;\n"
        "AddTo(c);\n"
        "PrintLn(IntToStr(b.Length) + ' ' + IntToStr(b[0]) + ' ' + IntToStr(c.Length));\n");
    EXPECT_EQ(r.output, "1 5 1\n") << r.message;
    // ps arrays are Delphi's: an empty one is nil, and SetLength gives the variable its own store.
    const TRunResult ps = RunText(
        "var a, b: array of Integer;\nbegin\n  b := a; SetLength(a, 2);\n"
        "  PrintLn(IntToStr(Length(a)) + ' ' + IntToStr(Length(b)));\nend.\n",
        {}, TDialect::Ps);
    EXPECT_EQ(ps.output, "2 0\n") << ps.message;
}

TEST(Structures, AVarArgumentIntoAnArrayOutlivesItsResizing) {
    // The routine resizes and drops the array its var parameter points into: the writes go to
    // the old elements, and nothing reads freed memory.
    const TRunResult ok = RunText(
        "var a, b: array of String;\n"
        "procedure P(var s: String); begin a := b; s := s + '!'; PrintLn(s); SetLength(b, 5); end;\n"
        "SetLength(a, 2); a[1] := 'old'; P(a[1]); PrintLn(IntToStr(Length(a)));\n"
        "var m: array[1..2] of Integer; var n: array[1..2] of Integer;\n"
        "procedure Q(var k: Integer); begin m[2] := 7; n := m; k := k + 1; end;\n"
        "Q(m[1]); PrintLn(IntToStr(m[1]) + ' ' + IntToStr(m[2]) + ' ' + IntToStr(n[1]));\n");
    EXPECT_EQ(ok.end, TRunEnd::Done) << ok.message;
    EXPECT_EQ(ok.output, "old!\n0\n1 7 0\n");
}

TEST(Structures, ChecksOfTypesIndexesAndConstants) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"type A = record X: Integer; end; B = record X: Integer; end;\nvar va: A; vb: B;\nva := vb;",
         "Error 3:7: Incompatible types: A expected but B found\n"},
        {"var i: Integer;\nPrintLn(i[1]);", "Error 2:10: Indexes apply to arrays and strings, not to Integer\n"},
        {"type TR = record X: Integer; end;\nvar r: TR;\nr.Y := 1;", "Error 3:3: Unknown field 'Y' of TR\n"},
        {"const C: array[0..1] of Integer = (1, 2);\nC[0] := 5;", "Error 2:2: Constant 'C' cannot be changed\n"},
        {"const C: array[0..1] of Integer = (1, 2, 3);", "Error 1:35: 2 elements expected but 3 found\n"},
        {"var s: array[1..3] of Integer;\nSetLength(s, 2);",
         "Error 2:11: 'SetLength' needs a dynamic array or a string, not array[1..3] of Integer\n"},
        {"var i: Integer;\nPrintLn(High(i));", "Error 2:13: 'High' needs an array, or an array or enumeration type\n"},
        {"var a: array[1..100000000] of Integer;", "Error 1:15: Index range 1..100000000 must hold 1 to 1048576 elements\n"},
        {"type P = record X: Integer; end;\nconst O: P = (Z: 1);", "Error 2:15: Unknown field 'Z' of P\n"},
        {"var x := (1, 2);", "Error 1:10: A constructor needs the type of the place it is assigned to\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Messages(c.text), c.message) << c.text;
}

// A host's class: a counter component with a read-write property, a read-only one and a method.
class TCounter : public THostObject {
  public:
    using THostObject::THostObject;
    std::int64_t value = 0;
};

std::shared_ptr<THostClass> CounterClass() {
    auto cls = std::make_shared<THostClass>();
    cls->name = "TCounter";
    cls->parent = StandardClasses()[1];  // TComponent
    cls->createTakesOwner = true;
    THostClass* raw = cls.get();
    cls->create = [raw](TRunContext&) { return TBoxRef(new TCounter(raw)); };
    cls->properties.push_back({"Value", TType::Integer, nullptr, false,
                               [](THostCall& c) { c.result.integer = static_cast<TCounter*>(c.self)->value; },
                               [](THostCall& c, const TValue& v) {
                                   if (v.integer < 0) throw TScriptError("Value below 0");
                                   static_cast<TCounter*>(c.self)->value = v.integer;
                               }});
    cls->properties.push_back({"Twice", TType::Integer, nullptr, false,
                               [](THostCall& c) { c.result.integer = 2 * static_cast<TCounter*>(c.self)->value; },
                               nullptr});
    cls->methods.push_back({"Add", {THostParam{"N", TType::Integer}}, TType::Integer, [](THostCall& c) {
                                auto* self = static_cast<TCounter*>(c.self);
                                self->value += c.args[0].integer;
                                c.result.integer = self->value;
                            }});
    return cls;
}

TEST(Classes, AHostClassWithPropertiesMethodsAndAnOwner) {
    std::shared_ptr<const TProgramCode> program;
    {
        THostLibrary library;
        library.AddClass(CounterClass());
        const TCompileResult c = Compile(
            "var Box := TComponent.Create(nil);\n"
            "var C: TCounter := TCounter.Create(Box);\n"
            "C.Value := 5;\n"
            "PrintLn(IntToStr(C.Add(2)) + ' ' + IntToStr(C.Twice) + ' ' + C.Owner.ClassName);\n"
            "try C.Value := -1; except on E: Exception do PrintLn(E.Message); end;\n"
            "var O: TComponent := C;\n"
            "PrintLn(IntToStr(Ord(O = C)) + IntToStr(Ord(O <> nil)));\n"
            "Box.Free;\n"
            "PrintLn(IntToStr(C.Add(1)));\n",
            TDialect::Dws, library);
        program = c.program;
        ASSERT_NE(program, nullptr);
    }
    // The library is gone; the program keeps the class it uses.
    const TRunResult r = pascal::Run(*program, {});
    EXPECT_EQ(r.output, "7 14 TComponent\nValue below 0\n11\n");
    EXPECT_EQ(r.end, TRunEnd::Error);
    EXPECT_EQ(r.errorClass + ": " + r.message, "EAccessViolation: Runtime error 9:20: Access violation: the TCounter was freed");
}

// A query-like class whose SQL property is a list the object owns, as the ps host's query has.
class TQuery : public THostObject {
  public:
    explicit TQuery(const THostClass* cls) : THostObject(cls), sql(NewStringList()) {}
    TBoxRef sql;
};

TEST(Classes, AHostPropertyOfTheClassTStrings) {
    auto cls = std::make_shared<THostClass>();
    cls->name = "TQuery";
    cls->parent = StandardClasses()[1];
    cls->createTakesOwner = true;
    THostClass* raw = cls.get();
    cls->create = [raw](TRunContext&) { return TBoxRef(new TQuery(raw)); };
    cls->properties.push_back({"SQL", TType::Object, StandardClasses()[2], false,
                               [](THostCall& c) { c.result.object = static_cast<TQuery*>(c.self)->sql; },
                               [](THostCall& c, const TValue& v) {
                                   const auto* from = StringListLines(static_cast<THostObject*>(v.object.get()));
                                   if (from != nullptr) *StringListLines(static_cast<THostObject*>(
                                                            static_cast<TQuery*>(c.self)->sql.get())) = *from;
                               }});
    cls->methods.push_back({"SQL_Text", {}, TType::String, [](THostCall& c) {
                                for (const std::string& line : *StringListLines(
                                         static_cast<THostObject*>(static_cast<TQuery*>(c.self)->sql.get())))
                                    c.result.text += line + ";";
                            }});
    THostLibrary library;
    library.AddClass(cls);
    const TRunResult r = RunText(
        "var Q: TQuery; L: TStringList;\n"
        "begin\n"
        "  Q := TQuery.Create(nil);\n"
        "  Q.SQL.Add('select 1');\n"
        "  Q.SQL.Add('from тег');\n"
        "  PrintLn(IntToStr(Q.SQL.Count) + ' ' + Q.SQL_Text + ' ' + IntToStr(Length(Q.SQL[1])));\n"
        "  L := TStringList.Create;\n"
        "  L.Text := 'a' + #10 + 'b';\n"
        "  Q.SQL[0] := 'select 2';\n"
        "  PrintLn(Q.SQL_Text);\n"
        "  Q.SQL := L;\n"
        "  PrintLn(Q.SQL_Text);\n"
        "  Q.Free;\n"
        "end.\n",
        library, TDialect::Ps);
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "2 select 1;from тег; 8\nselect 2;from тег;\na;b;\n");
}

TEST(Classes, LongOwnerChainsAreFreedAndDroppedWithoutDeepRecursion) {
    const TRunResult r = RunText(
        "var First := TComponent.Create(nil); var C := First; var Last: TComponent;\n"
        "for var i := 1 to 300000 do C := TComponent.Create(C);\n"
        "Last := C;\n"
        "First.Free;\n"
        "try PrintLn(Last.Name); except on E: EAccessViolation do PrintLn(E.Message); end;\n"
        "var Again := TComponent.Create(nil); C := Again;\n"
        "for var i := 1 to 300000 do C := TComponent.Create(C);\n"
        "C := nil; Again := nil; PrintLn('dropped');\n");
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "Access violation: the TComponent was freed\ndropped\n");
}

TEST(Classes, StringListNamesAndValuesInBothDialects) {
    // ps strings are code page bytes inside the run: the name index crosses to the list as UTF-8
    // and its case is ignored for Cyrillic names as well.
    const std::string body =
        "  L := TStringList.Create;\n"
        "  L.Add('Порт=502'); L.Add('host=127.0.0.1'); L.Add('нет');\n"
        "  PrintLn(L.Values['ПОРТ'] + '|' + L.Values['Host'] + '|' + L.Values['x'] + '|' + L.Names[0] + '|' +\n"
        "          L.Names[2] + '|' + L.ValueFromIndex[1]);\n"
        "  L.Values['host'] := 'a=b'; L.Values['Новый'] := 'да'; L.Values['Порт'] := '';\n"
        "  PrintLn(IntToStr(L.IndexOfName('новый')) + ' ' + IntToStr(L.IndexOfName('нет')) + ' ' + L.CommaText);\n"
        "  L.Sorted := True; L.Values['a'] := '1'; L.Values['host'] := 'h';\n"
        "  PrintLn(L.CommaText);\n"
        "  PrintLn(L.Names[5]);\n";
    const char* expected =
        "502|127.0.0.1||Порт||127.0.0.1\n"
        "2 -1 host=a=b,нет,Новый=да\n"
        "a=1,host=h,нет,Новый=да\n";
    const TRunResult ps = RunText("var L: TStringList;\nbegin\n" + body + "end.\n", {}, TDialect::Ps);
    EXPECT_EQ(ps.output, expected);
    EXPECT_EQ(ps.message, "Runtime error 11:13: List index out of bounds (5)");
    const TRunResult dws = RunText("var L: TStringList;\n" + body);
    EXPECT_EQ(dws.output, expected);
    EXPECT_EQ(dws.message, "Runtime error 10:13: List index out of bounds (5)");
    EXPECT_EQ(Messages("var L := TStringList.Create;\nPrintLn(L.Values[1]);", {}),
              "Error 2:18: Incompatible types: String expected but Integer found\n");
}

TEST(Classes, ChecksOfClassesAndMembers) {
    THostLibrary library;
    library.AddClass(CounterClass());
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"var s := TStrings.Create;", "Error 1:19: Objects of the class 'TStrings' cannot be created\n"},
        {"var s := TStringList.Create(nil);", "Error 1:28: 'TStringList.Create' takes no arguments, 1 given\n"},
        {"var c := TCounter.Create;", "Error 1:19: 'TCounter.Create' takes 1 argument, the owner, 0 given\n"},
        {"var c := TCounter.Create(nil);\nc.Twice := 1;", "Error 2:3: Property 'Twice' is read-only\n"},
        {"var c := TCounter.Create(nil);\nc.Nope;", "Error 2:3: Unknown member 'Nope' of TCounter\n"},
        {"var o := TObject.Create;\nvar l: TStringList := o;\nl.Free;", "Error 2:23: Incompatible types: TStringList expected but TObject found\n"},
        {"var l := TStringList.Create;\nPrintLn(l.Strings);", "Error 2:11: Property 'Strings' needs an index\n"},
        {"var o := TObject.Create;\nPrintLn(o[0]);", "Error 2:10: TObject has no default property\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Messages(c.text, library), c.message) << c.text;
}

TEST(PsStrings, BytesOfTheCodePageInsideUtf8AtTheHostBoundary) {
    THostLibrary library;
    library.AddFunction({"Echo", {THostParam{"S", TType::String}}, TType::String, [](THostCall& c) {
                             c.result.text = c.args[0].text + "|" + std::to_string(c.args[0].text.size());
                         }});
    library.AddGlobal({"InPutUserString", TType::String});
    library.AddGlobal({"OutPutUserString", TType::String});
    const TCompileResult c = Compile(
        "var L: TStringList;\n"
        "begin\n"
        "  OutPutUserString := Echo(InPutUserString) + ' ' + IntToStr(Length(InPutUserString));\n"
        "  L := TStringList.Create;\n"
        "  L.Add('ток');\n"
        "  PrintLn(OutPutUserString + ' ' + IntToStr(L.IndexOf('ТОК')) + ' ' + IntToStr(Length(L[0])));\n"
        "  try StrToInt('Я'); except on E: EConvertError do PrintLn(IntToStr(Length(E.Message))); end;\n"
        "  raise Exception.Create('Сбой ' + L[0]);\n"
        "end.\n",
        TDialect::Ps, library);
    ASSERT_NE(c.program, nullptr);
    TRunOptions options;
    options.globals = {{"InPutUserString", TValue::Str("Ток")}};
    options.readGlobals = {"OutPutUserString"};
    const TRunResult r = pascal::Run(*c.program, options);
    // The host saw UTF-8 (6 bytes for 3 letters); the script counts one byte a letter.
    EXPECT_EQ(r.output, "Ток|6 3 0 3\n32\n");
    EXPECT_EQ(r.errorText, "Сбой ток");
    ASSERT_EQ(r.globals.size(), 1u);
    EXPECT_EQ(r.globals[0].second.text, "Ток|6 3");
}

TEST(PsIntegers, IntegerHas32BitsInPsAnd64InDwsInt64Has64InBoth) {
    const TRunResult ps = RunText(
        "var i, j: Integer; w: Int64;\n"
        "function Twice(x: Int64): Int64; begin Result := x * 2; end;\n"
        "begin\n"
        "  i := MaxInt; i := i + 1; j := MaxInt; Inc(j); w := MaxInt; w := w + 1;\n"
        "  PrintLn(IntToStr(i) + ' ' + IntToStr(j) + ' ' + IntToStr(w));\n"
        "  i := 65536; w := 65536;\n"
        "  PrintLn(IntToStr(i * i) + ' ' + IntToStr(w * w) + ' ' + IntToStr(Twice(w * w)));\n"
        "  i := w * w + 5; j := 1 shl 31;\n"
        "  PrintLn(IntToStr(i) + ' ' + IntToStr(j) + ' ' + IntToStr(-(-MaxInt - 1)) + ' ' + IntToStr(Round(3e9)));\n"
        "  try i := StrToInt('3000000000'); except on E: EConvertError do PrintLn(E.Message); end;\n"
        "  PrintLn(IntToStr(StrToIntDef('-3000000000', 7)));\n"
        // Round, Trunc and DateTimeToUnix give an Int64, as in Pascal Script.
        "  i := Round(3e9); w := Trunc(-3e9) - 1;\n"
        "  PrintLn(IntToStr(i) + ' ' + IntToStr(w) + ' ' + IntToStr(Round(2.5) + Trunc(1e10)));\n"
        "  if DateTimeToUnix(EncodeDate(2040, 1, 1)) > MaxInt then PrintLn('past 2038');\n"
        "end.\n",
        {}, TDialect::Ps);
    EXPECT_EQ(ps.end, TRunEnd::Done) << ps.message;
    EXPECT_EQ(ps.output,
              "-2147483648 -2147483648 2147483648\n"
              "0 4294967296 8589934592\n"
              "5 -2147483648 -2147483648 3000000000\n"
              "'3000000000' is not a valid integer value\n"
              "7\n"
              "-1294967296 -3000000001 10000000002\n"
              "past 2038\n");
    const TRunResult dws = RunText(
        "var i: Integer := MaxInt; i := i + 1; var j := 65536;\n"
        "PrintLn(IntToStr(i) + ' ' + IntToStr(j * j) + ' ' + IntToStr(StrToInt('3000000000')));\n");
    EXPECT_EQ(dws.output, "2147483648 4294967296 3000000000\n") << dws.message;
}

TEST(PsIntegers, CardinalIsUnsigned32BitsSoChecksumsComeOutRight) {
    const TRunResult ps = RunText(
        "var c, d: Cardinal; i: Integer; w: Int64;\n"
        "function Crc32(const S: string): Cardinal;\n"
        "var i, k: Integer; c: Cardinal;\n"
        "begin\n"
        "  c := $FFFFFFFF;\n"
        "  for i := 1 to Length(S) do begin\n"
        "    c := c xor Ord(S[i]);\n"
        "    for k := 1 to 8 do\n"
        "      if (c and 1) <> 0 then c := (c shr 1) xor $EDB88320 else c := c shr 1;\n"
        "  end;\n"
        "  Result := not c;\n"
        "end;\n"
        "function Twice(x: Cardinal): Cardinal; begin Result := x * 2; end;\n"
        "begin\n"
        "  c := 0; Dec(c); d := 0; d := d - 1; PrintLn(IntToStr(c) + ' ' + IntToStr(d));\n"
        "  c := c + 1; i := -1; d := i; PrintLn(IntToStr(c) + ' ' + IntToStr(d));\n"
        "  i := d; w := d * d; PrintLn(IntToStr(i) + ' ' + IntToStr(w) + ' ' + IntToStr(-d));\n"
        "  PrintLn(IntToHex(Crc32('123456789'), 8) + ' ' + IntToStr(Twice($90000000)) + ' ' + IntToStr(d shl 4));\n"
        "  if d > 0 then PrintLn('unsigned');\n"
        "end.\n",
        {}, TDialect::Ps);
    EXPECT_EQ(ps.end, TRunEnd::Done) << ps.message;
    EXPECT_EQ(ps.output,
              "4294967295 4294967295\n"
              "0 4294967295\n"
              "-1 1 1\n"
              "CBF43926 536870912 4294967280\n"
              "unsigned\n");
}

TEST(PsIntegers, TypedConstantsAndCaseLabelsKeepTheWidthOfTheirType) {
    const TRunResult ps = RunText(
        "const K: Cardinal = 4000000000; W: Int64 = 5000000000; N: Integer = 5000000000;\n"
        "var c: Cardinal; v: Int64;\n"
        "begin\n"
        "  PrintLn(IntToStr(K) + ' ' + IntToStr(W) + ' ' + IntToStr(N));\n"
        "  c := K; v := W;\n"
        "  case c of 4000000000: PrintLn('c'); else PrintLn('c missed'); end;\n"
        "  case v of 1..4999999999: PrintLn('v low'); 5000000000: PrintLn('v'); end;\n"
        "end.\n",
        {}, TDialect::Ps);
    EXPECT_EQ(ps.end, TRunEnd::Done) << ps.message;
    EXPECT_EQ(ps.output, "4000000000 5000000000 705032704\nc\nv\n");
}

}  // namespace
}  // namespace tarvik::pascal
