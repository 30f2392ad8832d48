// Encoding and action selection: small sources against bytes checked by hand
// against the AVM1 record layout (code, u16 LE length, payload), and the
// compile errors a script author meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/avm1/avm1_compiler.h"

namespace {

using tolv::avm1::Compile;
using tolv::avm1::CompileError;
using tolv::avm1::CompileOptions;
using Bytes = std::vector<std::uint8_t>;

// Compiles for SWF 5 unless told otherwise. The fixed file name is what the error tests expect at
// the start of each message.
Bytes Build(const std::string& src, int version = 5) {
    CompileOptions o;
    o.swfVersion = version;
    o.fileName = "test.as";
    return Compile(src, o);
}

// The same version goes to both calls, so the bytes are read back under the version they were
// compiled for.
std::string Listing(const std::string& src, int version = 5) {
    return tolv::avm1::Disassemble(Build(src, version), version);
}

std::string Hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (std::uint8_t c : b) {
        // The buffer's four bytes are two hex digits, a space and the terminating null.
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Drops the space after the last byte so the text equals the tables' strings; the check is
    // needed because pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// Source compiled for SWF 5, and the complete output as upper-case hex pairs separated by single
// spaces, including the final 00 that ends the actions.
struct BytesCase {
    const char* source;
    const char* hex;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BytesCase. Without it a failing case would be described by the struct's raw bytes instead of its
// source.
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.source; }

class KnownBytes : public testing::TestWithParam<BytesCase> {};

// The whole output is compared, so a change in how values are pushed or grouped into records fails
// here even if the script would run the same.
TEST_P(KnownBytes, MatchHandCheckedEncoding) {
    EXPECT_EQ(Hex(Build(GetParam().source)), GetParam().hex) << GetParam().source;
}

// In "x = 1.5;" the length 0C is 12: three bytes for "x" with its type and terminator, one type
// byte and eight for the double. The number cases show where integers stop: -2147483648 fits 32
// bits, 2147483648 does not, and -0 is a double because an integer would lose its sign. In the
// last case the arguments are pushed in reverse, "a" before 1, then their count 2 and the name; 17
// pops the unused result.
INSTANTIATE_TEST_SUITE_P(
    Avm1, KnownBytes,
    testing::Values(
        BytesCase{"", "00"}, BytesCase{"stop();", "07 00"},
        // Push "x", integer 1 (type 7, 4 bytes LE); SetVariable.
        BytesCase{"x = 1;", "96 08 00 00 78 00 07 01 00 00 00 1D 00"},
        // Doubles: high 32-bit word first, each word little-endian.
        BytesCase{"x = 1.5;", "96 0C 00 00 78 00 06 00 00 F8 3F 00 00 00 00 1D 00"},
        BytesCase{"x = -0;", "96 0C 00 00 78 00 06 00 00 00 80 00 00 00 00 1D 00"},
        BytesCase{"x = -2147483648;", "96 08 00 00 78 00 07 00 00 00 80 1D 00"},
        BytesCase{"x = 2147483648;", "96 0C 00 00 78 00 06 00 00 E0 41 00 00 00 00 1D 00"},
        BytesCase{"x = null; y = undefined; z = true;",
                  "96 04 00 00 78 00 02 1D 96 04 00 00 79 00 03 1D 96 05 00 00 7A 00 05 01 1D 00"},
        BytesCase{"trace(\"hi\");", "96 04 00 00 68 69 00 26 00"},
        BytesCase{"getURL(\"FSCommand:Button\", \"Configure\");",
                  "83 1B 00 46 53 43 6F 6D 6D 61 6E 64 3A 42 75 74 74 6F 6E 00 43 6F 6E 66 69 67 75 72 65 00 00"},
        BytesCase{"fscommand(\"Notice\", \"PrepareVars\");",
                  "83 1D 00 46 53 43 6F 6D 6D 61 6E 64 3A 4E 6F 74 69 63 65 00 50 72 65 70 61 72 65 56 61 72 73 00 00"},
        BytesCase{"getURL(u, \"_self\");", "96 03 00 00 75 00 1C 96 07 00 00 5F 73 65 6C 66 00 9A 01 00 00 00"},
        // Frame numbers are 0-based in the record.
        BytesCase{"gotoAndStop(3);", "81 02 00 02 00 00"}, BytesCase{"gotoAndPlay(\"go\");", "8C 03 00 67 6F 00 06 00"},
        BytesCase{"gotoAndPlay(f);", "96 03 00 00 66 00 1C 9F 01 00 01 00"},
        // If skips the one-byte Stop: offset +1 from the end of the If.
        BytesCase{"if (a) stop();", "96 03 00 00 61 00 1C 12 9D 02 00 01 00 07 00"},
        // While: If skips the Jump (+5), the Jump goes back 18 bytes to the test.
        BytesCase{"while (a) {}", "96 03 00 00 61 00 1C 12 9D 02 00 05 00 99 02 00 EE FF 00"},
        // DefineFunction: name, param count, params, body size; then the body.
        BytesCase{"function f(a) { return a; }", "9B 08 00 66 00 01 00 61 00 08 00 96 03 00 00 61 00 1C 3E 00"},
        BytesCase{"o.p = 2;", "96 03 00 00 6F 00 1C 96 08 00 00 70 00 07 02 00 00 00 4F 00"},
        BytesCase{"f(1, \"a\");", "96 10 00 00 61 00 07 01 00 00 00 07 02 00 00 00 00 66 00 3D 17 00"}));

// One source, the SWF version to compile it for and the full disassembly expected. The name
// becomes part of the test's name, so it must be unique in the table and hold only letters, digits
// and underscores.
struct ListingCase {
    const char* name;
    int version;
    const char* source;
    const char* listing;
};
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ActionChoice : public testing::TestWithParam<ListingCase> {};

// Compares listings rather than bytes, so a failure shows which action differs. The exact text
// also ties these cases to the disassembler's format: a change of indentation or labels there
// breaks them.
TEST_P(ActionChoice, UsesTheActionsThePlayerNeeds) {
    EXPECT_EQ(Listing(GetParam().source, GetParam().version), GetParam().listing) << GetParam().source;
}

// SWF 5 turns a <= b into "not b < a": for 3 and 3, the swapped Less2 gives false and Not makes it
// true. In the for-in cases Enumerate leaves the names on the stack above a null. The loop tests a
// duplicate, so the null itself remains at the normal end and L3 pops it. The code at L2 instead
// removes values until it has consumed the null, then jumps past that Pop, which would take one
// value too many.
INSTANTIATE_TEST_SUITE_P(
    Avm1, ActionChoice,
    testing::Values(
        // SWF 5 has no Greater: operands stay in source order and are swapped on the stack.
        ListingCase{"GreaterSwf5", 5, "x = a > b;",
                    "Push \"x\", \"a\"\nGetVariable\nPush \"b\"\nGetVariable\nStackSwap\nLess2\nSetVariable\nEnd\n"},
        ListingCase{"GreaterSwf8", 8, "x = a > b;",
                    "Push \"x\", \"a\"\nGetVariable\nPush \"b\"\nGetVariable\nGreater\nSetVariable\nEnd\n"},
        ListingCase{
            "LessEqualSwf5", 5, "x = a <= b;",
            "Push \"x\", \"a\"\nGetVariable\nPush \"b\"\nGetVariable\nStackSwap\nLess2\nNot\nSetVariable\nEnd\n"},
        // A frame script's `var` is a timeline variable; inside a function it is a local.
        ListingCase{"VarAtFrameLevel", 5, "var v = 1; var w;", "Push \"v\", 1\nSetVariable\nEnd\n"},
        ListingCase{
            "VarInFunction", 5, "function f() { var v = 1; var w; }",
            "DefineFunction \"f\" () {\n  Push \"v\", 1\n  DefineLocal\n  Push \"w\"\n  DefineLocal2\n}\nEnd\n"},
        ListingCase{"FunctionExpressionAsMethod", 5, "o.onPress = function () { stop(); };",
                    "Push \"o\"\nGetVariable\nPush \"onPress\"\nDefineFunction \"\" () {\n  Stop\n}\nSetMember\nEnd\n"},
        ListingCase{"GetUrlWithExpressions", 5, "fscommand(\"Button\", which);",
                    "Push \"FSCommand:\", \"Button\"\nStringAdd\nPush \"which\"\nGetVariable\nGetURL2\nEnd\n"},
        ListingCase{"LoadMovieNumConstant", 5, "loadMovieNum(\"a.swf\", 2);", "GetURL \"a.swf\" \"_level2\"\nEnd\n"},
        ListingCase{"LoadMovieNumExpression", 5, "loadMovieNum(\"a.swf\", n);",
                    "Push \"a.swf\", \"_level\", \"n\"\nGetVariable\nStringAdd\nGetURL2\nEnd\n"},
        ListingCase{"LoadMovieIntoClip", 5, "loadMovie(\"a.swf\", \"holder\");",
                    "Push \"a.swf\", \"holder\"\nGetURL2 loadTarget\nEnd\n"},
        ListingCase{"LoadVariablesPost", 5, "loadVariables(\"v.txt\", \"_root\", \"POST\");",
                    "Push \"v.txt\", \"_root\"\nGetURL2 POST loadTarget loadVariables\nEnd\n"},
        ListingCase{"NewWithoutArguments", 5, "s = new Sound();",
                    "Push \"s\", 0, \"Sound\"\nNewObject\nSetVariable\nEnd\n"},
        ListingCase{"PropertyOfClip", 5, "x = clip._x;",
                    "Push \"x\", \"clip\"\nGetVariable\nPush \"_x\"\nGetMember\nSetVariable\nEnd\n"},
        ListingCase{"GetProperty", 5, "x = getProperty(\"clip\", _ymouse);",
                    "Push \"x\", \"clip\", 21\nGetProperty\nSetVariable\nEnd\n"},
        ListingCase{"MathRandomIsAMethodCall", 5, "r = Math.random();",
                    "Push \"r\", 0, \"Math\"\nGetVariable\nPush \"random\"\nCallMethod\nSetVariable\nEnd\n"},
        ListingCase{"CallOfAFunctionValue", 5, "f()();",
                    "Push 0, 0, \"f\"\nCallFunction\nPush undefined\nCallMethod\nPop\nEnd\n"},
        ListingCase{
            "ForInSwf5EnumeratesAPath", 5, "for (k in _root.list) {}",
            "Push \"_root.list\"\nEnumerate\nL1:\nPushDuplicate\nPush null\nEquals2\nIf L3\nPush \"k\"\n"
            "StackSwap\nSetVariable\nJump L1\nL2:\nPush null\nEquals2\nNot\nIf L2\nJump L4\nL3:\nPop\nL4:\nEnd\n"},
        ListingCase{
            "ForInSwf8EnumeratesAValue", 8, "for (k in o) {}",
            "Push \"o\"\nGetVariable\nEnumerate2\nL1:\nPushDuplicate\nPush null\nEquals2\nIf L3\nPush \"k\"\n"
            "StackSwap\nSetVariable\nJump L1\nL2:\nPush null\nEquals2\nNot\nIf L2\nJump L4\nL3:\nPop\nL4:\nEnd\n"},
        ListingCase{"TellTargetResetsTheTarget", 5, "tellTarget(\"/clip\") { play(); }",
                    "SetTarget \"/clip\"\nPlay\nSetTarget \"\"\nEnd\n"},
        ListingCase{"WithBody", 5, "with (o) { stop(); }", "Push \"o\"\nGetVariable\nWith {\n  Stop\n}\nEnd\n"}),
    [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// The version 5 listing is searched twice, because finding Equals2 alone would not show that
// StrictEquals is absent. Searching for a name keeps the test independent of how the rest of the
// switch is laid out.
TEST(Avm1Compiler, SwitchComparesStrictlyFromSwf6Only) {
    EXPECT_NE(Listing("switch (a) { case 1: stop(); }", 5).find("Equals2"), std::string::npos);
    EXPECT_EQ(Listing("switch (a) { case 1: stop(); }", 5).find("StrictEquals"), std::string::npos);
    EXPECT_NE(Listing("switch (a) { case 1: stop(); }", 6).find("StrictEquals"), std::string::npos);
}

// In SWF 5 the two source bytes C3 A9 shrink to one E9, and the escape gives a second, hence E9
// E9.
TEST(Avm1Compiler, Swf5StringsAreLatin1AndLaterOnesUtf8) {
    // "é" written in UTF-8 source and as an escape.
    EXPECT_EQ(Hex(Build("t = \"\xC3\xA9\\u00e9\";", 5)), "96 07 00 00 74 00 00 E9 E9 00 1D 00");
    // From one escape SWF 6 gets the two bytes C3 A9. The record length is 7 as above, so only the
    // content tells the encodings apart.
    EXPECT_EQ(Hex(Build("t = \"\\u00e9\";", 6)), "96 07 00 00 74 00 00 C3 A9 00 1D 00");
}

// Joining pushes saves a record header each time, but a branch can land only on the start of an
// action.
TEST(Avm1Compiler, ConsecutivePushesShareARecordButNotAcrossABranchTarget) {
    // The value after `?:` is a branch target and must start its own record.
    std::string l = Listing("x = a ? 1 : 2;");
    // Had the 2 been joined to an earlier Push, there would be no action of its own for L1 to
    // mark.
    EXPECT_NE(l.find("L1:\nPush 2\n"), std::string::npos) << l;
}

struct ErrorCase {
    const char* source;
    int version;
    int line;
    int column;
    const char* message;  // a part of it
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class CompileErrors : public testing::TestWithParam<ErrorCase> {};

// Checks the error's separate fields as well as what(), which must be exactly file, line, column
// and message joined by colons. The message field itself carries no place, so a caller can print
// its own prefix.
TEST_P(CompileErrors, NameThePlaceAndTheProblem) {
    const ErrorCase& c = GetParam();
    try {
        Build(c.source, c.version);
        // Reached only when Build returns normally; without it a source that wrongly compiles
        // would pass unnoticed.
        FAIL() << "no error for: " << c.source;
    } catch (const CompileError& e) {
        EXPECT_EQ(e.file, "test.as");
        EXPECT_EQ(e.line, c.line) << e.what();
        EXPECT_EQ(e.column, c.column) << e.what();
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "test.as:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + e.message);
    }
}

// The column is not always where the statement begins. An invalid assignment is reported at its
// '=' (column 3 in "1 = 2;"), a wrong argument count at the opening parenthesis (column 6 in
// "trace(1, 2);"), and a bad method name at the argument itself. A malformed escape points to its
// backslash, but a character that SWF 5 cannot hold points to the start of the string. The
// continue case shows that a switch does not count as a loop for continue.
INSTANTIATE_TEST_SUITE_P(
    Avm1, CompileErrors,
    testing::Values(
        ErrorCase{"x = ;", 5, 1, 5, "expected an expression"},
        ErrorCase{"a = 1;\n  b = ;", 5, 2, 7, "expected an expression"},
        ErrorCase{"x = 1 y = 2;", 5, 1, 7, "expected ';'"}, ErrorCase{"s = \"open", 5, 1, 5, "unterminated string"},
        ErrorCase{"/* open", 5, 1, 1, "unterminated comment"}, ErrorCase{"x = 'a\\u12';", 5, 1, 7, "malformed escape"},
        ErrorCase{"x = \"\\u0100\";", 5, 1, 5, "cannot be represented in a SWF 5 string"},
        ErrorCase{"x = @;", 5, 1, 5, "unexpected character"}, ErrorCase{"1 = 2;", 5, 1, 3, "invalid assignment target"},
        ErrorCase{"f() = 2;", 5, 1, 5, "invalid assignment target"},
        ErrorCase{"break;", 5, 1, 1, "'break' outside a loop"},
        ErrorCase{"switch (a) { case 1: continue; }", 5, 1, 22, "'continue' outside a loop"},
        ErrorCase{"while (a) { with (o) { break; } }", 5, 1, 24, "cannot leave a 'with'"},
        ErrorCase{"x = a === b;", 5, 1, 7, "needs SWF 6"}, ErrorCase{"x = a instanceof B;", 5, 1, 7, "needs SWF 6"},
        ErrorCase{"for (k in f()) {}", 5, 1, 12, "can only enumerate a variable path"},
        ErrorCase{"on (release) { play(); }", 5, 1, 1, "attached by the movie declaration"},
        ErrorCase{"trace(1, 2);", 5, 1, 6, "trace() takes 1 argument, not 2"},
        ErrorCase{"gotoAndPlay(\"Scene 1\", 1);", 5, 1, 12, "scenes are not supported"},
        ErrorCase{"getURL(\"a\", \"b\", \"PUT\");", 5, 1, 18, "\"GET\" or \"POST\""},
        ErrorCase{"x = getProperty(c, _bogus);", 5, 1, 20, "unknown movie clip property"},
        ErrorCase{"function f(a, a) {}", 5, 1, 1, "appears twice"},
        ErrorCase{"switch (a) { default: default: }", 5, 1, 23, "more than one 'default'"},
        ErrorCase{"try { } catch (e) { }", 5, 1, 1, "not supported"},
        ErrorCase{"x = 1;", 4, 1, 1, "SWF version 4 is not supported"}));

// The error must come from the compiler, since an offset cut to 16 bits would still give a
// well-formed file whose loop jumps to the wrong place.
TEST(Avm1Compiler, BranchesBeyondTheFormatsReachAreRefused) {
    // A loop body of about 40 KB cannot be jumped over with a signed 16-bit offset.
    std::string body;
    // Each statement takes 109 bytes: a 3-byte header, 3 for "x", 102 for the string and 1 for
    // SetVariable. 400 of them make 43600, past the 32767 that a signed offset reaches.
    for (int i = 0; i < 400; ++i) body += "x = \"" + std::string(100, 'a') + "\";\n";
    try {
        Build("while (a) {\n" + body + "}");
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_NE(e.message.find("branch too far"), std::string::npos) << e.what();
    }
}

// Each nesting level is a recursion of the parser, the compiler and the
// tree's release: past the bound a script is refused, never the stack
// overflowed (fuzzing found the parentheses).
TEST(Avm1Compiler, NestingIsBoundedAndDeepScriptsAreRefusedNotOverflowed) {
    auto repeat = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // Far beyond the limit of 500, so that a construct whose depth went uncounted would be likely
    // to exhaust the stack here instead of passing by luck.
    constexpr int kDeep = 100000;
    // Each entry nests through a different construct, because the limit has to hold on every path.
    // Chains such as "y + y + y" open no bracket and look flat in the source, yet they must count
    // as nesting too.
    const struct {
        const char* what;
        std::string source;
    } deep[] = {
        {"parentheses", "x = " + repeat("(", kDeep) + "1" + repeat(")", kDeep) + ";"},
        {"prefix operators", "x = " + repeat("!", kDeep) + "y;"},
        {"a chain of operators", "x = y" + repeat(" + y", kDeep) + ";"},
        {"a chain of members", "x = y" + repeat(".z", kDeep) + ";"},
        {"a chain of calls", "x = f" + repeat("()", kDeep) + ";"},
        {"assignments", repeat("x = ", kDeep) + "1;"},
        {"blocks", repeat("{", kDeep) + repeat("}", kDeep)},
        {"else-ifs", "if (a) x = 1;" + repeat(" else if (a) x = 1;", kDeep)},
    };
    for (const auto& c : deep) {
        SCOPED_TRACE(c.what);
        try {
            Build(c.source);
            // ADD_FAILURE records the failure and lets the loop go on; FAIL would return and leave
            // the remaining constructs untested.
            ADD_FAILURE() << "compiled";
        } catch (const CompileError& e) {
            // The whole message is compared, so changing the limit in the compiler means changing
            // the number here.
            EXPECT_EQ(e.message, "nested more than 500 levels deep");
        }
    }
    // Well within the bound, both compile.
    EXPECT_NO_THROW(Build("x = " + repeat("(", 100) + "1" + repeat(")", 100) + ";"));
    // The lower side of the limit: a chain of 300 operators, long but plausible in a real script,
    // must still be accepted.
    EXPECT_NO_THROW(Build("x = y" + repeat(" + y", 300) + ";"));
}

// A function's body size is stored in an unsigned 16-bit field, so this limit is about twice that
// of a branch.
TEST(Avm1Compiler, FunctionBodiesBeyond64KAreRefused) {
    std::string body;
    // At 109 bytes a statement, 700 make 76300, above 65535. The body has no loop or condition, so
    // the branch limit cannot be the error that is met first.
    for (int i = 0; i < 700; ++i) body += "x = \"" + std::string(100, 'a') + "\";\n";
    try {
        Build("function big() {\n" + body + "}");
        FAIL() << "no error";
    } catch (const CompileError& e) {
        // The error is placed at the function's own line, not at the line of the body where the
        // size passes the limit.
        EXPECT_EQ(e.line, 1);
        EXPECT_NE(e.message.find("longer than 65535"), std::string::npos) << e.what();
    }
}

}  // namespace
