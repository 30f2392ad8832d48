// The node object: interfaces, fixed answers, acquiring the host objects,
// error reporting and destruction.
#include <string>
#include <thread>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using Brimvale::BrimvaleNode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using NodeObject = NodeFixture;

// Matching is by whole text and case: a lower-case spelling, a trailing space, an extra letter and
// the empty string all give null. The node does convert to IFlashEventListener, yet asking for
// that name gives null too, so that interface can't be reached through GetInterface.
TEST_F(NodeObject, GetInterfaceAnswersTheNodeOnlyForTheExactName) {
    const struct {
        const char* name;
        bool answersNode;
    } cases[] = {
        {"IWorkNode", true},   {"iworknode", false},           {"IWorkNode ", false},
        {"", false},           {"IFlashEventListener", false}, {"IWorkFlowObject", false},
        {"IWorkNodeX", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IWorkFlowObject* answer = node->GetInterface(String(c.name));
        if (c.answersNode) {
            // The expected pointer is reached through IWorkNode, so the comparison is with that
            // interface's own base part of the node.
            EXPECT_EQ(answer, static_cast<IWorkFlowObject*>(AsWorkNode()));
        } else {
            EXPECT_EQ(answer, nullptr);
        }
    }
}

// Each list operation is called through a member pointer on an array that already has entries. An
// operation that appended would give "x", "y", "z", "start" where just "start" is expected.
TEST_F(NodeObject, FixedListsReplaceWhatTheOutputHeld) {
    using ListOp = bool (BrimvaleNode::*)(StringArray&);
    const struct {
        const char* what;
        ListOp op;
        std::vector<std::string> expected;
    } cases[] = {
        {"GetRequiredGlobals", &BrimvaleNode::GetRequiredGlobals, {"Dictionary", "FlashRenderer"}},
        {"GetRequiredObjects",
         &BrimvaleNode::GetRequiredObjects,
         {"Dictionary", "Logger", "FlashRenderer", "FileSystem"}},
        {"GetExitNames", &BrimvaleNode::GetExitNames, {"done"}},
        {"GetEntryNames", &BrimvaleNode::GetEntryNames, {"start"}},
        {"GetAuxiliaryNames", &BrimvaleNode::GetAuxiliaryNames, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StringArray list(2, 1);
        // Three old entries are more than most of the expected lists hold, so a leftover tail
        // would show. For GetAuxiliaryNames the array has to end up empty, which an operation that
        // returned true without touching it would fail.
        for (const char* old : {"x", "y", "z"}) list.Append(String(old));
        EXPECT_TRUE((node->*c.op)(list));
        EXPECT_EQ(Texts(list), c.expected);
    }
}

// One output string serves all three text getters, so each must overwrite what the one before
// left. The hooks are called before Initialize, with no host objects acquired, and answer true
// even for an argument such as -1.
TEST_F(NodeObject, FixedTextsAndANewNodesEmptyState) {
    String out("old text");
    EXPECT_TRUE(node->GetVersion(out));
    EXPECT_EQ(Text(out), "2.0.0.0");
    EXPECT_TRUE(node->GetTypeName(out));
    EXPECT_EQ(Text(out), "Brimvale");
    EXPECT_TRUE(node->GetDefaultEntryName(out));
    EXPECT_EQ(Text(out), "start");
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(InstanceName(), "");
    EXPECT_TRUE(node->ExitHook(-1));
    EXPECT_TRUE(node->EntryHook(7));
    EXPECT_TRUE(node->OptionHook(0));
    EXPECT_TRUE(node->QueryHook());
}

TEST_F(NodeObject, InitializeKeepsTheInterfaceReferencesOfAllFourObjects) {
    EXPECT_TRUE(node->Initialize(&host.world.Context()));
    // ElementsAre fixes both the order and the full set of calls: the local dictionary comes
    // first, then the logger, then the two shared objects. An extra Release on a shell would fail
    // here as well. SetLogPath goes to "logger", the interface, after the shell has answered.
    EXPECT_THAT(
        host.Lines(),
        ElementsAre(R"(context.CreateObject("Dictionary"))", R"(localDictionary.shell.GetInterface("IDictionary"))",
                    R"(context.CreateObject("Logger"))", R"(logger.shell.GetInterface("ILogger"))",
                    R"(logger.SetLogPath("/Brimvale"))", R"(context.GetGlobalObject("Dictionary"))",
                    R"(globalDictionary.shell.GetInterface("IDictionary"))",
                    R"(context.GetGlobalObject("FlashRenderer"))",
                    R"(globalRenderer.shell.GetInterface("IFlashRenderer"))"));
    EXPECT_EQ(LastError(), "");

    // The kept references are the interfaces, not the shells the context gave.
    host.Clear();
    // An object's recorded name tells which pointer was used: a call through the shell would be
    // logged as "localDictionary.shell".
    node->ResetState();
    node->SetStateValue(-7);
    node->SetStateText(String("state text"));
    EXPECT_THAT(host.Lines(), ElementsAre("localDictionary.ResetState()", "localDictionary.SetStateValue(-7)",
                                          R"(localDictionary.SetStateText("state text"))"));
}

TEST_F(NodeObject, StateHooksWithoutALocalDictionaryAnswerTrue) {
    // This has to be set before Initialize, which is when the node asks for its local dictionary.
    host.world.made["Dictionary"] = Availability::kMissing;
    Initialize();
    EXPECT_TRUE(node->ResetState());
    EXPECT_TRUE(node->SetStateValue(1));
    EXPECT_TRUE(node->SetStateText(String("x")));
    EXPECT_THAT(host.Lines(), IsEmpty());
}

TEST_F(NodeObject, InitializeWithoutContextReportsAllFourThenALaterContextSupplies) {
    EXPECT_TRUE(node->Initialize(nullptr));
    // The last error holds a single text, so what remains is the message for the shared renderer,
    // the last object Initialize asks for.
    EXPECT_EQ(LastError(), "Failed to get the global Flash Renderer");
    EXPECT_THAT(host.Lines(), IsEmpty());

    // Nothing was acquired the first time, so the full set is requested now: two objects made and
    // two shared ones fetched. The logger receives just its path, so errors from before it existed
    // are not written to it afterwards.
    EXPECT_TRUE(node->Initialize(&host.world.Context()));
    EXPECT_EQ(host.Count("context", "CreateObject"), 2u);
    EXPECT_EQ(host.Count("context", "GetGlobalObject"), 2u);
    EXPECT_THAT(host.Lines("logger"), ElementsAre(R"(SetLogPath("/Brimvale"))"));
}

// Initialize asks for an object only when the node does not hold it yet, so a second call on a
// complete node makes no host calls. The new context shows its effect later, when Configure first
// needs the file system and its own renderer.
TEST_F(NodeObject, SecondInitializeOnlyReplacesTheContext) {
    Initialize();
    HostContext& second = host.world.AddContext("secondContext");
    EXPECT_TRUE(node->Initialize(&second));
    EXPECT_THAT(host.Lines(), IsEmpty());  // nothing made, fetched or reported

    // Objects made later come through the new context.
    node->Configure(&configureListener);
    EXPECT_THAT(host.LinesWithOp("CreateObject"), ElementsAre(R"(secondContext.CreateObject("FileSystem"))",
                                                              R"(secondContext.CreateObject("FlashRenderer"))"));
}

// One failing object per row. The supply applies to the shared objects when global is true and to
// the made ones otherwise, since "Dictionary" and "FlashRenderer" exist in both groups.
struct InitializeFailure {
    const char* what;
    const char* type;
    bool global;
    Availability supply;
    const char* lastError;
    std::vector<std::string> loggedErrors;  // the logger is made after the dictionary
    // A made shell that does not answer its interface is given back during Initialize, under its
    // shell name. The rows for shared objects leave this empty, because the node does not own
    // those.
    std::vector<std::string> releasedAtOnce;
    std::vector<std::string> retryCalls;  // second Initialize, working context
};

class InitializeFailures : public NodeFixture, public ::testing::WithParamInterface<InitializeFailure> {};

// The first Initialize runs with one object failing and still returns true. The second has the
// object available again and must ask for that one alone, which shows that the other three were
// kept.
TEST_P(InitializeFailures, ReportOnlyWhatIsMissingAndRetryOnlyThat) {
    const InitializeFailure& c = GetParam();
    if (c.global) {
        host.world.globals[c.type] = c.supply;
    } else {
        host.world.made[c.type] = c.supply;
    }
    EXPECT_TRUE(node->Initialize(&host.world.Context()));
    EXPECT_EQ(LastError(), c.lastError);
    EXPECT_EQ(host.LinesWithOp("LogError"), c.loggedErrors);
    // Releases are collected across all objects, so an unexpected release of a healthy object
    // would also break the comparison.
    std::vector<std::string> released;
    for (const CallEntry& call : host.Calls()) {
        if (call.operation == "Release") released.push_back(call.object);
    }
    EXPECT_EQ(released, c.releasedAtOnce);

    host.Clear();
    if (c.global) {
        host.world.globals[c.type] = Availability::kPresent;
    } else {
        host.world.made[c.type] = Availability::kPresent;
    }
    // A context with its own name separates the retry's requests from those sent to the first one.
    HostContext& second = host.world.AddContext("secondContext");
    EXPECT_TRUE(node->Initialize(&second));
    EXPECT_EQ(host.Lines("secondContext"), c.retryCalls);
    EXPECT_THAT(host.LinesWithOp("LogError"), IsEmpty());
}

// Each text is used both as the expected last error and, for the shared objects, inside the
// expected log line.
const char* const kDictionaryMessage = "Failed to create local dictionary";
const char* const kLoggerMessage = "Failed to create logger";
const char* const kGlobalDictionaryMessage = "Failed to get the global dictionary";
const char* const kGlobalRendererMessage = "Failed to get the global Flash Renderer";

// Each object fails in two ways: it is not supplied at all, or it arrives as a shell without the
// interface. Both give the same message and the same retry, and for made objects they differ in
// the release. The texts in the first field become the test names, so they must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    NodeObject, InitializeFailures,
    ::testing::Values(
        InitializeFailure{"NoLocalDictionary",
                          "Dictionary",
                          false,
                          Availability::kMissing,
                          kDictionaryMessage,
                          {},
                          {},
                          {R"(CreateObject("Dictionary"))"}},
        InitializeFailure{"LocalDictionaryWithoutInterface",
                          "Dictionary",
                          false,
                          Availability::kNoInterface,
                          kDictionaryMessage,
                          {},
                          {"localDictionary.shell"},
                          {R"(CreateObject("Dictionary"))"}},
        InitializeFailure{
            "NoLogger", "Logger", false, Availability::kMissing, kLoggerMessage, {}, {}, {R"(CreateObject("Logger"))"}},
        InitializeFailure{"LoggerWithoutInterface",
                          "Logger",
                          false,
                          Availability::kNoInterface,
                          kLoggerMessage,
                          {},
                          {"logger.shell"},
                          {R"(CreateObject("Logger"))"}},
        InitializeFailure{"NoGlobalDictionary",
                          "Dictionary",
                          true,
                          Availability::kMissing,
                          kGlobalDictionaryMessage,
                          {"logger.LogError(\"Brimvale//ErrorMsg\", " + Quoted(kGlobalDictionaryMessage) + ")"},
                          {},
                          {R"(GetGlobalObject("Dictionary"))"}},
        InitializeFailure{"GlobalDictionaryWithoutInterface",
                          "Dictionary",
                          true,
                          Availability::kNoInterface,
                          kGlobalDictionaryMessage,
                          {"logger.LogError(\"Brimvale//ErrorMsg\", " + Quoted(kGlobalDictionaryMessage) + ")"},
                          {},
                          {R"(GetGlobalObject("Dictionary"))"}},
        InitializeFailure{"NoGlobalRenderer",
                          "FlashRenderer",
                          true,
                          Availability::kMissing,
                          kGlobalRendererMessage,
                          {"logger.LogError(\"Brimvale//ErrorMsg\", " + Quoted(kGlobalRendererMessage) + ")"},
                          {},
                          {R"(GetGlobalObject("FlashRenderer"))"}},
        InitializeFailure{"GlobalRendererWithoutInterface",
                          "FlashRenderer",
                          true,
                          Availability::kNoInterface,
                          kGlobalRendererMessage,
                          {"logger.LogError(\"Brimvale//ErrorMsg\", " + Quoted(kGlobalRendererMessage) + ")"},
                          {},
                          {R"(GetGlobalObject("FlashRenderer"))"}}),
    [](const ::testing::TestParamInfo<InitializeFailure>& info) { return info.param.what; });

TEST_F(NodeObject, ErrorKeyCarriesTheInstanceNameBetweenItsSlashes) {
    Initialize();
    // LocalDictionary() returns null until the node has made one, so Initialize must come first.
    host.LocalDictionary()->refuseKey = true;  // loads and saves still work
    node->SetEncryptionKey(String("k"));
    EXPECT_THAT(host.LinesWithOp("LogError"),
                ElementsAre(R"(logger.LogError("Brimvale//ErrorMsg", "Failed to set the encryption key"))"));

    // Load empties the log, so the next check sees one error, now with "Kitchen" between the
    // slashes. The refusal set above is still in force.
    Load(Configuration{"Kitchen", {}, {}, {}, {}});
    node->SetEncryptionKey(String("k"));
    EXPECT_THAT(host.LinesWithOp("LogError"),
                ElementsAre(R"(logger.LogError("Brimvale/Kitchen/ErrorMsg", "Failed to set the encryption key"))"));
}

// The fixed text before the path has 48 characters, so the full message has 1548. The first 999
// are kept, which is the fixed text and 951 of the path's letters. The last error and the logger
// get the same shortened text.
TEST_F(NodeObject, AMessageLongerThanTheBufferIsCutAt999Characters) {
    Initialize();
    host.LocalDictionary()->refuseSave = true;
    const std::string path(1500, 'p');
    EXPECT_FALSE(node->SaveState(String(path.c_str())));

    const std::string full = "Failed while trying to save local dictionary to " + path;
    EXPECT_EQ(LastError(), full.substr(0, 999));
    const auto calls = host.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "LogError");
    // The log shows texts cut short; the logger keeps them whole.
    const auto logged = host.world.LogLines();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "error: Brimvale//ErrorMsg: " + full.substr(0, 999));
}

// The order of release is not the order of making: the logger is made before the file system but
// given back after it. Configure is called first so that the file system and the node's own
// renderer exist. The exact list also shows that the shared dictionary and renderer get no
// Release.
TEST_F(NodeObject, ReleaseGivesBackMadeObjectsInOrderAndNeverSharedOnes) {
    Initialize();
    node->Configure(&configureListener);
    host.Clear();
    ReleaseNode();
    EXPECT_THAT(host.Lines(), ElementsAre("localDictionary.Release()", "fileSystem.Release()", "logger.Release()",
                                          "configRenderer.Release()"));
}

TEST_F(NodeObject, ReleaseCompletesWhenTheNodeLockWasAbandoned) {
    Initialize();
    Load(Configuration{"n", {"a"}, {0}, {"1"}, {0}});
    // Written on the run's thread and read after the join, so it needs no lock of its own.
    bool sawRunning = false;
    // The listener's IsRunning leaves a second hold on the lock that nobody
    // releases; the run's thread then ends holding it.
    workListener.onExit = [&](IWorkNode* n) { sawRunning = n->IsRunning(); };
    node->SetWorkListener(&workListener);
    // The run needs a separate thread. On the test's own thread the leftover hold would belong to
    // the thread that later calls Release, and a lock that allows repeated holds would let it
    // straight in.
    std::thread run([&] { node->StartWork(String("start")); });
    run.join();
    // Confirms that the listener was called and asked the node while it was running; otherwise no
    // hold would be left and the release below would prove nothing.
    EXPECT_TRUE(sawRunning);

    // A blocked Release could not fail an expectation, because it would not return. The watchdog
    // therefore starts before it and ends the program after 20 seconds. ReleaseNode clears the
    // pointer, so TearDown does not release the node again.
    Watchdog watchdog("Release of a node with an abandoned lock", std::chrono::seconds(20));
    EXPECT_NO_THROW(ReleaseNode());
}

}  // namespace
}  // namespace TolvTesting
