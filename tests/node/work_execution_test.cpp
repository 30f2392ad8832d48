// The run: pairs resolved and written into the global renderer, the exit
// reported, and halting a run with IsRunning + StopWork.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using Brimvale::BrimvaleNode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a node through StartWork and compares the calls it makes on the fake host with an
// expected list. A test loads a configuration of names, values and their flags, starts the run
// and, once StartWork has returned, reads the shared log: written pairs show as PutVariable on the
// global renderer, unresolved keys as LogError, the end as OnExit with "done". One log for the
// host's objects also gives the order of calls across them. An IsRunning that answers true has to
// be followed by StopWork, and many tests end by probing from a second thread that no run is left
// behind.
class WorkExecution : public NodeFixture {
protected:
    // Loads no configuration, so a test that skips Load runs a node with no pairs.
    void SetUp() override {
        Initialize();
        node->SetWorkListener(&workListener);
    }

    // Whether IsRunning answers true on another thread (which then stops the
    // run as the protocol asks). Bounded: a lock left held fails the test.
    bool RunningSeenFromAnotherThread() {
        Watchdog watchdog("IsRunning on another thread", std::chrono::seconds(20));
        bool running = false;
        // A re-entrant lock lets its owner in again, so one that the test thread left held would
        // show only from a different thread.
        std::thread other([&] {
            running = node->IsRunning();
            // Called on the thread that got the true answer, and only then: StopWork writes a line
            // to the logger, which would upset the exact log comparisons if it ran for an idle
            // node too.
            if (running) node->StopWork();
        });
        // The join comes before running is read, so the two threads do not race on it and the
        // captured locals outlive the lambda.
        other.join();
        return running;
    }

    std::vector<std::string> Written() { return host.Lines("globalRenderer"); }

    // The texts the node reported through its logger, in order.
    std::vector<std::string> Reported() {
        std::vector<std::string> texts;
        for (const CallEntry& call : host.Calls()) {
            if (call.object == "logger" && call.operation == "LogError") {
                // The arguments of LogError are the key and then the text, so index 1 is the
                // message; at() throws if the call was logged with fewer than two quoted texts.
                texts.push_back(QuotedTexts(call.arguments).at(1));
            }
        }
        return texts;
    }
};

TEST_F(WorkExecution, OnlyTheExactEntryStartsARun) {
    Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
    // The near misses cover case, a trailing and a leading blank, the empty name, and "done",
    // which is an exit name and not an entry.
    for (const char* entry : {"Start", "START", "start ", " start", "", "done"}) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(node->StartWork(String(entry)));
        // The log is not cleared between rounds, so a call made by an earlier entry, or by the
        // probe below, would also fail here.
        EXPECT_THAT(host.Lines(), IsEmpty());
        EXPECT_FALSE(RunningSeenFromAnotherThread());
    }
}

TEST_F(WorkExecution, NoPairsReportsDoneOnce) {
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_THAT(host.Lines(), ElementsAre(R"(workListener.OnExit(node, "done"))"));
    ASSERT_EQ(workListener.Exits().size(), 1u);
    // The log shows the argument just as the word node, so the pointer itself is compared here.
    EXPECT_EQ(workListener.Exits().back().node, AsWorkNode());
    EXPECT_FALSE(RunningSeenFromAnotherThread());
}

// One row of the table below: the configuration and dictionary going in, and the writes, type
// queries and errors that must come out.
struct Resolution {
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // and made of letters and digits.
    const char* what;
    Configuration pairs;
    DictionaryContent dictionary;                                   // the global dictionary's contents
    // Lets the announced type disagree with what is stored, for example code 1 for a key with no
    // entry, to reach the case where the type matches but the getter then fails.
    std::vector<std::pair<std::string, std::int32_t>> typeAnswers;  // overriding GetValueType
    std::vector<std::string> written;                               // PutVariable calls, in order
    std::size_t typeQueries;                                        // GetValueType calls in the run
    std::vector<std::string> reported;                              // errors reported, in order
};

class Resolutions : public WorkExecution, public ::testing::WithParamInterface<Resolution> {};

TEST_P(Resolutions, WriteEachPairThenReportDone) {
    const Resolution& c = GetParam();
    Load(c.pairs);
    MemoryDictionary& global = host.world.GlobalDictionary();
    // Dictionary entries and type answers go into the fake after Load, so the run has to look them
    // up itself.
    for (const auto& entry : c.dictionary) global.content[entry.first] = entry.second;
    for (const auto& answer : c.typeAnswers) global.typeAnswers[answer.first] = answer.second;

    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_EQ(Written(), c.written);
    // Pins how many times the node asks for a type, which shows where its search stopped.
    EXPECT_EQ(host.Count("globalDictionary", "GetValueType"), c.typeQueries);
    EXPECT_THAT(host.Lines("workListener"), ElementsAre(R"(OnExit(node, "done"))"));
    EXPECT_EQ(Reported(), c.reported);
    // The last error must be the text of the final report, so with several failures the latest one
    // wins.
    if (!c.reported.empty()) {
        EXPECT_EQ(LastError(), c.reported.back());
    }
    // The run writes into the renderer, asks the dictionary and reports
    // what it cannot resolve, nothing else.
    for (const CallEntry& call : host.Calls()) {
        // LogError is the one logger call let through; a plain Log during a run fails the test.
        EXPECT_TRUE(call.object == "globalRenderer" || call.object == "globalDictionary" ||
                    call.object == "workListener" || (call.object == "logger" && call.operation == "LogError"))
            << call.object << "." << call.operation;
    }
}

// The query counts show the order in which types are tried: text (code 0), then 32-bit (1), then
// 8-byte (2), with one GetValueType call per try. Text therefore costs 1, an integer 2 and an
// 8-byte value 3, while codes 7 and -1 match none and also cost 3. The names list sets the number
// of pairs, and a shorter list is read at its last entry: three names sharing the one value key vk
// give 3 x 2 = 6 queries and write 42 three times. A pair whose name key fails costs no query,
// because its value is not looked up.
INSTANTIATE_TEST_SUITE_P(
    WorkExecution, Resolutions,
    ::testing::Values(
        Resolution{
            "Literals", {"n", {"Title"}, {0}, {"Hello"}, {0}}, {}, {}, {R"(PutVariable("Title", "Hello"))"}, 0, {}},
        Resolution{"NameFromDictionary",
                   {"n", {"nameKey"}, {1}, {"v"}, {0}},
                   {{"nameKey", DictionaryEntry::Text("Headline")}},
                   {},
                   {R"(PutVariable("Headline", "v"))"},
                   0,
                   {}},
        Resolution{"TextValue",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::Text("World")}},
                   {},
                   {R"(PutVariable("a", "World"))"},
                   1,
                   {}},
        Resolution{"NegativeInt",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::Int(-5)}},
                   {},
                   {R"(PutVariable("a", "-5"))"},
                   2,
                   {}},
        Resolution{"SmallestInt",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::Int(-2147483647 - 1)}},
                   {},
                   {R"(PutVariable("a", "-2147483648"))"},
                   2,
                   {}},
        Resolution{"EightByteSigned",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::EightByte(-9000000000)}},
                   {},
                   {R"(PutVariable("a", "-9000000000"))"},
                   3,
                   {}},
        Resolution{"EightByteLargest",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::EightByte(9223372036854775807)}},
                   {},
                   {R"(PutVariable("a", "9223372036854775807"))"},
                   3,
                   {}},
        // A pair never carries text from another pair: what cannot be
        // resolved is written empty, or, for a name, not written at all,
        // and reported with the pair's position (from 1) and the key.
        Resolution{"UnansweredValueKeyWritesEmpty",
                   {"n", {"Greeting", "User"}, {0, 0}, {"Hello", "/Session/UserName"}, {0, 1}},
                   {},
                   {},
                   {R"(PutVariable("Greeting", "Hello"))", R"(PutVariable("User", ""))"},
                   3,
                   {"Pair 2: no value for key /Session/UserName in the global dictionary"}},
        Resolution{"UnknownTypeOnFirstPairWritesEmpty",
                   {"n", {"a"}, {0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::Text("unused")}},
                   {{"vk", 7}},
                   {R"(PutVariable("a", ""))"},
                   3,
                   {"Pair 1: no value for key vk in the global dictionary"}},
        Resolution{"UnknownTypeNeverKeepsThePreviousValue",
                   {"n", {"a", "b"}, {0, 0}, {"x", "vk"}, {0, 1}},
                   {},
                   {{"vk", -1}},
                   {R"(PutVariable("a", "x"))", R"(PutVariable("b", ""))"},
                   3,
                   {"Pair 2: no value for key vk in the global dictionary"}},
        Resolution{"TextTypeTheGetterCannotAnswer",
                   {"n", {"a", "b"}, {0, 0}, {"x", "vk"}, {0, 1}},
                   {},
                   {{"vk", 0}},
                   {R"(PutVariable("a", "x"))", R"(PutVariable("b", ""))"},
                   1,
                   {"Pair 2: no value for key vk in the global dictionary"}},
        Resolution{"IntTypeTheGetterCannotAnswer",
                   {"n", {"a", "b"}, {0, 0}, {"x", "vk"}, {0, 1}},
                   {},
                   {{"vk", 1}},
                   {R"(PutVariable("a", "x"))", R"(PutVariable("b", ""))"},
                   2,
                   {"Pair 2: no value for key vk in the global dictionary"}},
        Resolution{"EightByteTypeTheGetterCannotAnswer",
                   {"n", {"a", "b"}, {0, 0}, {"x", "vk"}, {0, 1}},
                   {},
                   {{"vk", 2}},
                   {R"(PutVariable("a", "x"))", R"(PutVariable("b", ""))"},
                   3,
                   {"Pair 2: no value for key vk in the global dictionary"}},
        Resolution{"UnansweredNameKeySkipsThePair",
                   {"n", {"a", "missing", "c"}, {0, 1, 0}, {"1", "vk", "3"}, {0, 1, 0}},
                   {},
                   {},
                   {R"(PutVariable("a", "1"))", R"(PutVariable("c", "3"))"},
                   0,
                   {"Pair 2: no variable name for key missing in the global dictionary; the pair is "
                    "not written"}},
        Resolution{"ShorterListsReadTheirLastEntry",
                   {"n", {"n0", "n1", "n2"}, {0, 0, 0}, {"vk"}, {1}},
                   {{"vk", DictionaryEntry::Int(42)}},
                   {},
                   {R"(PutVariable("n0", "42"))", R"(PutVariable("n1", "42"))", R"(PutVariable("n2", "42"))"},
                   6,
                   {}},
        Resolution{"LongerListsAreNotRead",
                   {"n", {"a"}, {0, 1, 1}, {"x", "k1", "k2"}, {0, 1, 1}},
                   {},
                   {},
                   {R"(PutVariable("a", "x"))"},
                   0,
                   {}}),
    [](const ::testing::TestParamInfo<Resolution>& info) { return info.param.what; });

// An empty flag list has no meaningful element to clamp to; the block may
// still hold the flags of an earlier configuration.
TEST_F(WorkExecution, EmptyFlagListsReadAsLiteral) {
    // The first load leaves both flags at 1. If the second run still read them, "a" and "x" would
    // be looked up as keys, and the dictionary would show calls.
    Load(Configuration{"n", {"a"}, {1}, {"vk"}, {1}});
    Load(Configuration{"n", {"a"}, {}, {"x"}, {}});
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_THAT(Written(), ElementsAre(R"(PutVariable("a", "x"))"));
    EXPECT_THAT(host.Lines("globalDictionary"), IsEmpty());
}

TEST_F(WorkExecution, StopDuringTheRunSuppressesOnlyTheReport) {
    Load(Configuration{"n", {"a", "b", "c"}, {0, 0, 0}, {"1", "2", "3"}, {0, 0, 0}});
    bool sawRunning = false;
    ScriptedRenderer& renderer = host.world.GlobalRenderer();
    // The hook runs inside the node's own PutVariable call, so IsRunning and StopWork must both
    // return while the run is under way instead of waiting for it to end.
    renderer.onPutVariable = [&](std::size_t put) {
        if (renderer.Put(put).first == "a") {
            sawRunning = node->IsRunning();
            if (sawRunning) node->StopWork();
        }
    };
    EXPECT_TRUE(node->StartWork(String("start")));
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    renderer.onPutVariable = nullptr;

    EXPECT_TRUE(sawRunning);
    // The stop falls between the writes of "a" and "b", yet "b" and "c" are still written; what is
    // missing is the OnExit line.
    EXPECT_THAT(host.Lines(),
                ElementsAre(R"(globalRenderer.PutVariable("a", "1"))", R"(logger.Log("StopWork called"))",
                            R"(globalRenderer.PutVariable("b", "2"))", R"(globalRenderer.PutVariable("c", "3"))"));
    EXPECT_FALSE(RunningSeenFromAnotherThread());
}

TEST_F(WorkExecution, StopBeforeARunDoesNotAffectIt) {
    // No IsRunning came before this stop. It still answers true and is logged, but the request is
    // not kept: the next run reports "done" as usual.
    EXPECT_TRUE(node->StopWork());
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_THAT(host.Lines(), ElementsAre(R"(logger.Log("StopWork called"))", R"(workListener.OnExit(node, "done"))"));
}

TEST_F(WorkExecution, ListenerAskingIsRunningIsToldTrue) {
    bool sawRunning = false;
    // The node still counts as running while it reports its exit, so a listener that asks is told
    // true and has to answer with StopWork, from inside the callback.
    workListener.onExit = [&](IWorkNode* n) {
        sawRunning = n->IsRunning();
        if (sawRunning) n->StopWork();
    };
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_TRUE(sawRunning);
    EXPECT_FALSE(RunningSeenFromAnotherThread());
}

TEST_F(WorkExecution, WithoutListenerTheRunEndsAndFreesTheLock) {
    // Takes back the listener set in SetUp; the run must reach its end and give up the lock with
    // nobody to report to.
    node->SetWorkListener(nullptr);
    Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_THAT(Written(), ElementsAre(R"(PutVariable("a", "1"))"));
    EXPECT_FALSE(RunningSeenFromAnotherThread());
}

TEST_F(WorkExecution, WithoutGlobalDictionaryKeyedPairsAreReported) {
    BrimvaleNode* bare = new BrimvaleNode;
    // Set before Initialize, so the dictionary is already missing whenever this node asks for it.
    // The node made in SetUp was initialized earlier and is not used here.
    host.world.globals["Dictionary"] = Availability::kMissing;
    bare->Initialize(&host.world.Context());
    bare->SetWorkListener(&workListener);
    host.world.PutDictionaryFile(
        "pairs.cfg",
        ToEntries(Configuration{"n", {"a", "nameKey", "c"}, {0, 1, 0}, {"1", "valueKey", "vk"}, {0, 1, 1}}));
    ASSERT_TRUE(bare->LoadState(String("pairs.cfg")));
    // Drops the lines from Initialize and LoadState, so the exact list below covers the run alone.
    host.Clear();

    EXPECT_TRUE(bare->StartWork(String("start")));
    // Pair 2 has both its name and its value keyed but gives one error, since a failed name ends
    // the pair before its value is tried. Pair 3 fails on the value only, so "c" is still written,
    // as empty text, after its error. The logger is number 2 because the node from SetUp has the
    // first.
    EXPECT_THAT(host.Lines(),
                ElementsAre(R"(globalRenderer.PutVariable("a", "1"))",
                            R"(logger#2.LogError("Brimvale/n/ErrorMsg", "Pair 2: no global dictionary to look )"
                            R"(up the name key nameKey; the pair is not written"))",
                            R"(logger#2.LogError("Brimvale/n/ErrorMsg", "Pair 3: no global dictionary to look )"
                            R"(up the value key vk"))",
                            R"(globalRenderer.PutVariable("c", ""))", R"(workListener.OnExit(node, "done"))"));
    // The node was made with new and is given back through Release, not delete.
    bare->Release();
}

TEST_F(WorkExecution, WithoutGlobalRendererNothingIsWrittenAndDoneIsReported) {
    BrimvaleNode* bare = new BrimvaleNode;
    host.world.globals["FlashRenderer"] = Availability::kMissing;
    bare->Initialize(&host.world.Context());
    bare->SetWorkListener(&workListener);
    host.world.PutDictionaryFile("pairs.cfg", ToEntries(Configuration{"n", {"a"}, {0}, {"1"}, {0}}));
    ASSERT_TRUE(bare->LoadState(String("pairs.cfg")));
    host.Clear();

    EXPECT_TRUE(bare->StartWork(String("start")));
    // A missing renderer is not reported as an error: the pair is dropped without a LogError, and
    // the exit is still "done".
    EXPECT_THAT(host.Lines(), ElementsAre(R"(workListener.OnExit(node, "done"))"));
    bare->Release();
}

}  // namespace
}  // namespace TolvTesting
