// What compiled scripts do, run on the test machine: control flow, the
// stack discipline of loops and handlers, evaluation order, and the global
// functions that are actions. The machine throws on stack faults, so a case
// that merely leaks a value fails too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avm1_machine.h"
#include "authoring/avm1/avm1_compiler.h"

namespace {

using TolvTesting::Machine;
using TolvTesting::Value;

// Compiles with the caller's SWF version, which must also be the version given to the Machine that
// runs the bytes, because the machine faults on an action newer than its own version. Compile
// errors are not caught here, so they reach the calling test as exceptions.
std::vector<std::uint8_t> Build(const std::string& src, int version) {
    tolv::avm1::CompileOptions o;
    o.swfVersion = version;
    o.fileName = "test.as";
    return tolv::avm1::Compile(src, o);
}

// The separator depends on whether any text has been gathered yet, not on the index. {"a", "b"}
// gives "a|b" and {"a", ""} gives "a|", but {"", "a"} gives just "a". An empty list gives "". A
// '|' inside an item is not escaped, so expected strings that contain one would be ambiguous.
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
    return out;
}

// Each call builds a fresh Machine, so no variable or trace carries over between cases. A
// MachineFault passes through to the caller, and whatever was traced before it is lost with the
// local machine.
std::string Traces(const std::string& src, int version = 5) {
    Machine m(version);
    m.Run(Build(src, version));
    return Join(m.traces);
}

struct RunCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* source;
    const char* traces;  // trace() output joined with '|'
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, also inside the
// tuple used by Runs. Without it a failure would show the struct's raw bytes instead of the case
// name.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Every case runs for SWF 5 and SWF 8, whose comparisons and for-in differ.
class Runs : public testing::TestWithParam<std::tuple<RunCase, int>> {};

// Compares the whole trace at once, so a missing, extra or reordered trace() call fails just as a
// wrong value does.
TEST_P(Runs, TraceWhatTheScriptComputes) {
    const RunCase& c = std::get<0>(GetParam());
    int version = std::get<1>(GetParam());
    std::string got;
    // MachineFault derives from std::runtime_error, so this handler reports machine faults as well
    // as other standard exceptions from the compile or the run.
    try {
        got = Traces(c.source, version);
    } catch (const std::exception& e) {
        // FAIL() returns from the test body, so the comparison below is not reached with an empty
        // result. The source is compiled again for the listing because Traces keeps its bytes to
        // itself.
        FAIL() << e.what() << "\n" << tolv::avm1::Disassemble(Build(c.source, version), version);
    }
    EXPECT_EQ(got, c.traces) << c.source;
}

// Sources count on evaluation order as well as on results. In ComputedTargetsAreEvaluatedOnce,
// a[1] goes 20, 25, 26, then x takes 26 as it drops to 25, and y takes 26 as it rises again; n
// ends at 4 because each of the four updates calls k() once, where evaluating a target twice would
// count higher. In Switch, s(7) enters at default and falls into case 3 for "dthree", while s(3)
// must skip the default placed before its label and give "three".
const RunCase kRunCases[] = {
    {"Precedence", "trace(1 + 2 * 3 - 8 / 4 % 3); trace((1 + 2) * 3); trace(-2 * -3); trace(7 - 2 - 1);", "5|9|6|4"},
    {"ConcatenationAndNumbers", "trace(\"a\" + 1 + 2); trace(1 + 2 + \"a\"); trace(\"n=\" + (1 + 2));", "a12|3a|n=3"},
    {"BitOperators",
     "trace(6 & 3); trace(6 | 3); trace(6 ^ 3); trace(1 << 4); trace(-16 >> 2); trace(-1 >>> 28); trace(~5);",
     "2|7|5|16|-4|15|-6"},
    {"Comparisons",
     "trace(3 > 2); trace(2 > 3); trace(2 >= 2); trace(1 >= 2); trace(2 <= 2); trace(3 <= 2); trace(1 < 2); trace(2 == "
     "2); trace(2 != 2);",
     "true|false|true|false|true|false|true|true|false"},
    {"ComparisonKeepsEvaluationOrder",
     "function t(v) { trace(\"t\" + v); return v; } trace(t(1) > t(2)); trace(t(4) <= t(3));",
     "t1|t2|false|t4|t3|false"},
    {"ShortCircuit",
     "function t(v) { trace(\"t\" + v); return v; } trace(t(0) && t(1)); trace(t(2) && t(3)); trace(t(4) || t(5)); "
     "trace(t(0) || t(\"d\"));",
     "t0|0|t2|t3|3|t4|4|t0|td|d"},
    {"LogicalInConditions",
     "a = 1; b = 0; if (a && !b) trace(\"yes\"); if (b || !a) trace(\"no\"); if (!(a && b)) trace(\"not both\");",
     "yes|not both"},
    {"Conditional",
     "a = 5; trace(a > 3 ? \"big\" : \"small\"); trace(a < 3 ? \"big\" : a == 5 ? \"five\" : \"other\");", "big|five"},
    {"AssignmentValues", "a = b = 3; trace(a + b); o = new Object(); x = (o.p = 5) + 1; trace(x + \",\" + o.p);",
     "6|6,5"},
    {"IncrementAndDecrement",
     "i = 5; j = i++; k = ++i; trace(i + \",\" + j + \",\" + k); l = i--; m = --i; trace(i + \",\" + l + \",\" + m); "
     "i++; --i; i--; trace(i);",
     "7,5,7|5,7,5|4"},
    {"MemberUpdates",
     "o = {c: 1}; o.c++; ++o.c; trace(o.c); v = o.c--; trace(v + \",\" + o.c); w = ++o[\"c\"]; trace(w + \",\" + o.c); "
     "o.c += 10; o[\"c\"] *= 2; trace(o.c);",
     "3|3,2|3,3|26"},
    {"ComputedTargetsAreEvaluatedOnce",
     "n = 0; function k() { n++; return 1; } a = [10, 20]; a[k()] += 5; a[k()]++; x = a[k()]--; y = ++a[k()]; "
     "trace(a[1] + \",\" + n + \",\" + x + \",\" + y);",
     "26,4,26,26"},
    {"CompoundOperators",
     "a = 10; a += 5; a -= 3; a *= 2; a /= 4; a %= 4; trace(a); b = 1; b <<= 3; b |= 1; b &= 12; b ^= 5; b >>= 1; "
     "trace(b); "
     "s = \"x\"; s += 1; trace(s);",
     "2|6|x1"},
    {"EvalNamesVariables",
     "n = 2; eval(\"v\" + n) = 4; eval(\"v\" + n) += 1; trace(v2); trace(eval(\"v\" + n)); r = eval(\"v\" + n)++; "
     "trace(r + \",\" + v2); set(\"w\" + n, \"s\"); trace(w2);",
     "5|5|5,6|s"},
    {"IfElseChains",
     "function c(x) { if (x < 0) return \"neg\"; else if (x == 0) return \"zero\"; else return \"pos\"; } "
     "trace(c(-1)); trace(c(0)); trace(c(3));",
     "neg|zero|pos"},
    {"WhileWithBreakAndContinue",
     "i = 0; s = \"\"; while (true) { i++; if (i == 2) continue; if (i > 4) break; s += i; } trace(s);", "134"},
    {"DoWhileContinueTestsTheCondition",
     "i = 0; s = \"\"; do { i++; if (i == 2) continue; s += i; } while (i < 4); trace(s);", "134"},
    {"DoWhileRunsOnce", "i = 10; do { trace(i); i++; } while (i < 3); do { i--; } while (i > 5); trace(i);", "10|5"},
    {"ForLoops",
     "s = \"\"; for (i = 0; i < 5; i++) { if (i == 1) continue; s += i; } trace(s); for (;;) { break; } "
     "for (var j = 3, k = 0; j > 0; j--) k += j; trace(k);",
     "0234|6"},
    {"NestedLoopsBreakTheInnerOne",
     "s = \"\"; for (i = 0; i < 3; i++) { for (j = 0; j < 3; j++) { if (j == 1) break; s += i + \"\" + j; } } "
     "trace(s);",
     "001020"},
    {"ForInVisitsEveryName", "o = {a: 1, b: 2, c: 3}; s = \"\"; for (k in o) s += k + o[k]; trace(s);", "c3b2a1"},
    {"ForInBreakDrainsTheNames",
     "o = {a: 1, b: 2, c: 3}; for (k in o) { if (k == \"a\") break; } trace(k); "
     "for (k in o) { if (k == \"b\") continue; trace(k); }",
     "a|c|a"},
    {"ReturnFromInsideForIn",
     "o = {a: 1, b: 2, c: 3}; function find(v) { for (var k in o) { for (var m in o) { if (o[k] == v) return k; } } "
     "return \"none\"; } "
     "trace(find(2)); trace(find(9));",
     "b|none"},
    {"Switch",
     "function s(v) { var out = \"\"; switch (v) { case 1: out += \"one\"; case 2: out += \"two\"; break; default: out "
     "+= \"d\"; case 3: out += \"three\"; } return out; } "
     "trace(s(1)); trace(s(2)); trace(s(3)); trace(s(7));",
     "onetwo|two|three|dthree"},
    {"SwitchWithoutMatchOrDefault", "switch (5) { case 1: trace(1); } trace(\"after\");", "after"},
    {"SwitchInsideLoopContinues",
     "s = \"\"; for (i = 0; i < 4; i++) { switch (i) { case 1: continue; case 2: break; } s += i; } trace(s);", "023"},
    {"FunctionsAreHoisted", "trace(twice(4)); function twice(x) { return x * 2; }", "8"},
    {"Recursion", "function fact(n) { if (n <= 1) return 1; return n * fact(n - 1); } trace(fact(5));", "120"},
    {"LocalsStayLocal",
     "x = \"outer\"; function f() { var x = \"inner\"; var y; y = 2; return x + y; } trace(f()); trace(x); "
     "trace(typeof y);",
     "inner2|outer|undefined"},
    {"AssignmentInsideAFunctionReachesTheTimeline", "function f() { g = 7; } f(); trace(g);", "7"},
    {"FunctionValuesAndMethods",
     "double = function (a) { return a * 2; }; trace(double(3)); o = new Object(); o.n = 4; o.get = function () { "
     "return this.n; }; "
     "trace(o.get()); trace((function () { return \"iife\"; })()); trace(o[\"get\"]());",
     "6|4|iife|4"},
    {"ReturnWithoutValue", "function f() { return; } trace(typeof f());", "undefined"},
    {"FrameScriptReturnStops", "trace(1); if (true) return; trace(2);", "1"},
    {"Constructors",
     "function P(x) { this.x = x; } p = new P(3); trace(p.x); a = new Array(3); trace(a.length); b = new Array(); "
     "trace(b.length);",
     "3|3|0"},
    {"Literals",
     "a = [1, \"two\", , 4]; trace(a.length); trace(a[1]); trace(typeof a[2]); o = {x: 1, \"y z\": 2, 3: \"c\"}; "
     "trace(o.x + o[\"y z\"] + o[3]); s = \"\"; for (k in o) s += k; trace(s);",
     "4|two|undefined|3c|3y zx"},
    {"NumberLiterals", "trace(0x1F); trace(1e3); trace(.5); trace(-0.25); trace(4294967296);",
     "31|1000|0.5|-0.25|4294967296"},
    {"DeleteAndTypeof",
     "o = {a: 1}; trace(delete o.a); trace(typeof o.a); v = 1; trace(delete v); trace(typeof v); "
     "trace(typeof \"s\" + typeof 1 + typeof o + typeof undefined + typeof null + typeof f); function f() {}",
     "true|undefined|true|undefined|stringnumberobjectundefinednullfunction"},
    {"Sequence", "a = (trace(\"first\"), 2); trace(a); for (i = 0, j = 10; i < 2; i++, j--) {} trace(i + \",\" + j);",
     "first|2|2,8"},
    {"With", "o = {count: 1}; with (o) { count = 10; } trace(o.count);", "10"},
    {"StringFunctions",
     "s = \"Hello\"; trace(length(s)); trace(s.length); trace(substring(s, 2, 3)); trace(chr(65) + ord(\"B\")); "
     "trace(int(3.7)); trace(Number(\"5\") + 1); trace(String(5) + 1); trace(\"a\" + newline + \"b\");",
     "5|5|ell|A66|3|6|51|a\nb"},
    {"VoidAndUnary", "a = 3; trace(typeof void a); trace(+\"4\" + 1); trace(-a); trace(!a);", "undefined|5|-3|false"},
};

// Combine pairs each row with both versions, so a new row in the table adds two tests and its
// expected text must hold for SWF 5 and SWF 8 alike.
INSTANTIATE_TEST_SUITE_P(Avm1, Runs, testing::Combine(testing::ValuesIn(kRunCases), testing::Values(5, 8)),
                         [](const testing::TestParamInfo<std::tuple<RunCase, int>>& info) {
                             // The version suffix keeps the two runs of a row apart, for example
                             // Precedence_swf5 and Precedence_swf8; without it the names would
                             // collide.
                             return std::string(std::get<0>(info.param).name) + "_swf" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Has no name field, so these tests get GoogleTest's default index names and the source text is
// what identifies a failing case.
struct EventCase {
    const char* source;
    const char* events;  // Machine::events joined with '|'
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.source; }

// Kept apart from Runs because it checks the machine's events instead of its traces, and runs for
// SWF 5 alone.
class GlobalActions : public testing::TestWithParam<EventCase> {};

TEST_P(GlobalActions, ReachThePlayerWithTheirArgumentsInOrder) {
    Machine m(5);
    // Both variables must exist before the run, since the case sources read them. They give
    // arguments that are not literals: gotoAndStop(1) is expected as "GotoFrame 0", with the frame
    // counted from zero, while gotoAndStop(n + 1) is expected as "GotoFrame2 3 stop", with the
    // computed value left as it is.
    m.Set("n", Value::Num(2));
    m.Set("which", Value::Str("Cancel"));
    m.Run(Build(GetParam().source, 5));
    EXPECT_EQ(Join(m.events), GetParam().events) << GetParam().source;
}

// Literal and computed arguments are paired where they lead to different actions, as with
// fscommand giving GetURL or GetURL2. Clone depths are expected 16384 higher than written, so 1
// becomes 16385 and 2 becomes 16386. In the last case the loop breaks at i == 1, inside
// tellTarget: two "SetTarget c" events, each followed by an empty SetTarget, show that the break
// restores the target before it leaves and that i == 2 is not reached.
INSTANTIATE_TEST_SUITE_P(
    Avm1, GlobalActions,
    testing::Values(
        EventCase{"stop(); play(); nextFrame(); prevFrame(); stopAllSounds(); toggleHighQuality(); stopDrag();",
                  "Stop|Play|NextFrame|PrevFrame|StopSounds|ToggleQuality|EndDrag"},
        EventCase{"gotoAndStop(1); gotoAndPlay(3); gotoAndPlay(\"L\"); gotoAndStop(n + 1); gotoAndPlay(\"x\" + n);",
                  "GotoFrame 0|GotoFrame 2|Play|GotoLabel L|Play|GotoFrame2 3 stop|GotoFrame2 x2 play"},
        EventCase{
            "fscommand(\"Button\", which); fscommand(\"Button\", \"Configure\"); fscommand(\"quit\"); getURL(\"u\"); "
            "getURL(\"page\" + n, \"_blank\", \"GET\");",
            "GetURL2 FSCommand:Button Cancel 0|GetURL FSCommand:Button Configure|GetURL FSCommand:quit |GetURL u |"
            "GetURL2 page2 _blank 1"},
        EventCase{"loadMovieNum(\"a.swf\", n); unloadMovieNum(n); unloadMovie(\"holder\"); loadVariablesNum(\"v.txt\", "
                  "1, \"POST\");",
                  "GetURL2 a.swf _level2 0|GetURL2  _level2 0|GetURL2  holder 64|GetURL2 v.txt _level1 130"},
        EventCase{"duplicateMovieClip(\"row\", \"copy\", 1); duplicateMovieClip(\"row\", \"copy\" + n, n); "
                  "removeMovieClip(\"copy\");",
                  "CloneSprite row copy 16385|CloneSprite row copy2 16386|RemoveSprite copy"},
        EventCase{"startDrag(\"d\"); startDrag(\"d\", true); startDrag(\"d\", false, 1, 2, 3, 4);",
                  "StartDrag d lock=0|StartDrag d lock=true|StartDrag d lock=false 1,2,3,4"},
        EventCase{"setProperty(\"c\", _alpha, 50); x = getProperty(\"c\", _visible); setProperty(\"c\", _x, x);",
                  "SetProperty c 6 50|GetProperty c 7|SetProperty c 0 70"},
        EventCase{"tellTarget(\"/clip\") { play(); } tellTarget(\"c\" + n) { stop(); } call(\"f\");",
                  "SetTarget /clip|Play|SetTarget |SetTarget2 c2|Stop|SetTarget |Call f"},
        EventCase{"for (i = 0; i < 3; i++) { tellTarget(\"c\") { if (i == 1) break; } }",
                  "SetTarget c|SetTarget |SetTarget c|SetTarget "}));

// The configuration movie's exchange, written the way its frame script is.
TEST(Avm1Semantics, PopulateThenPrepareRoundTripsThePairs) {
    // The undefined check creates the arrays on the first run only, so a second run on the same
    // machine finds the pairs stored by the first. PopulateVars reads the numbered variables into
    // the arrays; PrepareVars writes them back, names through set() and values through _root[...],
    // so both ways of reaching a computed root variable are used.
    const std::string script = R"(
        if (CurrentVars == undefined) {
            CurrentVars = new Array();
            CurrentValues = new Array();
        }
        function FindIndexOf(list, text) {
            for (var i = 0; i < list.length; i++) {
                if (list[i] == text) return i;
            }
            return -1;
        }
        if (ExternalEntryAction == "PopulateVars") {
            for (n = 0; n < Number(NumEntries); n++) {
                CurrentVars.push(eval("CurrentVars" + n));
                CurrentValues.push(eval("CurrentValues" + n));
            }
        } else if (ExternalEntryAction == "PrepareVars") {
            _root.NumEntries = CurrentVars.length;
            for (n = 0; n < NumEntries; n++) {
                set("CurrentVars" + n, CurrentVars[n]);
                _root["CurrentValues" + n] = CurrentValues[n];
            }
            fscommand("Notice", "PrepareVars");
        }
        trace(FindIndexOf(CurrentVars, "b") + "," + FindIndexOf(CurrentVars, "B"));
    )";
    // One machine serves both runs, because the arrays have to survive in its root scope from the
    // populate step to the prepare step.
    Machine m(5);
    // Given as text, which is why the populate loop converts it with Number() before comparing.
    m.Set("NumEntries", Value::Str("2"));
    m.Set("CurrentVars0", Value::Str("a"));
    m.Set("CurrentVars1", Value::Str("b"));
    m.Set("CurrentValues0", Value::Str("1"));
    m.Set("CurrentValues1", Value::Str("2"));
    m.Set("ExternalEntryAction", Value::Str("PopulateVars"));
    // Compiled once and run twice, as a frame script is when its frame is entered again.
    auto code = Build(script, 5);
    m.Run(code);
    // Clears one name and one value between the runs, so the "a" and "2" checked below can come
    // only from the arrays: the name by way of set(), the value by way of _root[...].
    m.Set("CurrentVars0", Value());
    m.Set("CurrentValues1", Value());
    m.Set("ExternalEntryAction", Value::Str("PrepareVars"));
    m.Run(code);
    // Traces pile up across runs, so each run adds one entry. "b" is at index 1, and "B" is not
    // found because the comparison is case-sensitive, which gives "1,-1" both times.
    EXPECT_EQ(Join(m.traces), "1,-1|1,-1");
    // The prepare run replaces the text with the array's numeric length; comparing through
    // ToString makes the check independent of that change of type.
    EXPECT_EQ(Machine::ToString(m.Get("NumEntries")), "2");
    EXPECT_EQ(Machine::ToString(m.Get("CurrentVars0")), "a");
    EXPECT_EQ(Machine::ToString(m.Get("CurrentValues1")), "2");
    // A single event after two runs shows that the populate branch sends no notice.
    EXPECT_EQ(Join(m.events), "GetURL FSCommand:Notice PrepareVars");
}

TEST(Avm1Semantics, RegisteredCallbackSeesItsArguments) {
    // The SWF 8 bridge hands function expressions to a native registry.
    Machine m(8);
    // Holds the script function beyond the native call that receives it. The lambda captures it by
    // reference, so it must stay in scope while the script can call addCallback.
    Value stored;
    m.Define("addCallback", [&](Machine&, const Value&, std::vector<Value>& args) {
        // Index 0 is the callback's name and index 1 the function expression. at() throws if the
        // script passes fewer arguments, where operator[] would be undefined behaviour.
        stored = args.at(1);
        return Value::Boolean(true);
    });
    // The compiled bytes are a temporary that is gone after this statement. The function stays
    // callable because Run keeps its own copy of the code.
    m.Run(Build(
        "addCallback(\"PutVariable\", function (name, value) { _root[name] = value; return name + \"=\" + value; });",
        8));
    // A named vector is needed because Call takes its arguments by non-const reference.
    std::vector<Value> args = {Value::Str("Greeting"), Value::Str("hi")};
    // Calls the function from outside any script, with undefined as its self value. That is enough
    // here because the body uses its parameters and _root but not this.
    Value result = m.Call(stored, Value(), args);
    EXPECT_EQ(Machine::ToString(result), "Greeting=hi");
    // Shows that the write through _root[name] landed in the root timeline and not in the scope of
    // the call.
    EXPECT_EQ(Machine::ToString(m.Get("Greeting")), "hi");
}

}  // namespace
