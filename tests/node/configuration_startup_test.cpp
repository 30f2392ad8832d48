// Configure: the file system and configuration renderer made on first use,
// the movie file written and opened, and the movie filled with the pairs.
#include <functional>
#include <string>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks Configure from the first object it makes to the last call on the movie, and what it
// answers when a step fails. The fixture merely initialises the node; a test can pick a
// configuration with Load, then calls Configure and compares the host's log, the last error or the
// listener that later hears Cancel. Filled keeps just the renderer calls after Show, so tests of
// the variables needn't repeat the opening steps. The parameterised suite at the end runs one set
// of checks over the ways in which the file system, the renderer or the context can be lacking.
class ConfigurationStartup : public NodeFixture {
protected:
    void SetUp() override { Initialize(); }

    // What reached the configuration renderer after Show.
    std::vector<std::string> Filled() {
        std::vector<std::string> lines = host.Lines("configRenderer");
        std::vector<std::string> after;
        bool shown = false;
        for (const std::string& line : lines) {
            // The line is handled before the flag is updated, so Show itself is left out and the
            // result begins with the call after it.
            if (shown) after.push_back(line);
            shown = shown || line == "Show()";
        }
        return after;
    }
};

TEST_F(ConfigurationStartup, MakesWritesOpensShowsThenFillsInThisOrder) {
    Load(Configuration{"Kitchen", {"a"}, {-1}, {"x"}, {1}});
    EXPECT_TRUE(node->Configure(&configureListener));
    // Both objects exist before the file is written, and the renderer gets the expanded path, not
    // the one with $TEMP. The listener is set before Show, so a command sent while the movie opens
    // finds a receiver. PopulateVars comes last, once the variables are in place.
    EXPECT_THAT(host.Lines(),
                ElementsAre(R"(context.CreateObject("FileSystem"))", R"(fileSystem.shell.GetInterface("IFileSystem"))",
                            R"(context.CreateObject("FlashRenderer"))",
                            R"(configRenderer.shell.GetInterface("IFlashRenderer"))",
                            // No module is loaded here, so the movie found is empty.
                            R"(fileSystem.WriteBuffer("$TEMP/Brimvale/Config.swf", 0 bytes))",
                            R"(fileSystem.ExpandPath("$TEMP/Brimvale/Config.swf"))", "configRenderer.Reset()",
                            R"(configRenderer.LoadMovie("/validator-temp/Brimvale/Config.swf"))",
                            "configRenderer.Play()", "configRenderer.SetEventListener(listener)",
                            "configRenderer.Show()", R"(configRenderer.SetVariable("InstanceName", "Kitchen"))",
                            R"(configRenderer.SetVariable("NumEntries", "1"))",
                            R"(configRenderer.SetVariable("CurrentVars0", "a"))",
                            R"(configRenderer.SetVariable("CurrentVarsFlags0", "-1"))",
                            R"(configRenderer.SetVariable("CurrentValues0", "x"))",
                            R"(configRenderer.SetVariable("CurrentValuesFlags0", "1"))",
                            R"(configRenderer.CallExternalEntry("PopulateVars"))"));
    EXPECT_EQ(host.ConfigRenderer()->Listener(), AsEventListener());
    EXPECT_EQ(LastError(), "");
}

TEST_F(ConfigurationStartup, FillsTheMovieFromThePairs) {
    // The number of names sets NumEntries, and n pairs give 2 + 4 * n + 1 lines. In the last case
    // index 2 is past the end of both value lists: the second value "y" is sent again, and the
    // single value flag 0 serves all three pairs.
    const struct {
        const char* what;
        Configuration pairs;
        std::vector<std::string> filled;
    } cases[] = {
        {"no pairs",
         {"", {}, {}, {}, {}},
         {R"(SetVariable("InstanceName", ""))", R"(SetVariable("NumEntries", "0"))",
          R"(CallExternalEntry("PopulateVars"))"}},
        {"two pairs with any flag values",
         {"Hall", {"a", "b"}, {0, -7}, {"x", "y"}, {2147483647, 1}},
         {R"(SetVariable("InstanceName", "Hall"))", R"(SetVariable("NumEntries", "2"))",
          R"(SetVariable("CurrentVars0", "a"))", R"(SetVariable("CurrentVarsFlags0", "0"))",
          R"(SetVariable("CurrentValues0", "x"))", R"(SetVariable("CurrentValuesFlags0", "2147483647"))",
          R"(SetVariable("CurrentVars1", "b"))", R"(SetVariable("CurrentVarsFlags1", "-7"))",
          R"(SetVariable("CurrentValues1", "y"))", R"(SetVariable("CurrentValuesFlags1", "1"))",
          R"(CallExternalEntry("PopulateVars"))"}},
        {"shorter lists give their last entry",
         {"Hall", {"a", "b", "c"}, {1, 0, 0}, {"x", "y"}, {0}},
         {R"(SetVariable("InstanceName", "Hall"))", R"(SetVariable("NumEntries", "3"))",
          R"(SetVariable("CurrentVars0", "a"))", R"(SetVariable("CurrentVarsFlags0", "1"))",
          R"(SetVariable("CurrentValues0", "x"))", R"(SetVariable("CurrentValuesFlags0", "0"))",
          R"(SetVariable("CurrentVars1", "b"))", R"(SetVariable("CurrentVarsFlags1", "0"))",
          R"(SetVariable("CurrentValues1", "y"))", R"(SetVariable("CurrentValuesFlags1", "0"))",
          R"(SetVariable("CurrentVars2", "c"))", R"(SetVariable("CurrentVarsFlags2", "0"))",
          R"(SetVariable("CurrentValues2", "y"))", R"(SetVariable("CurrentValuesFlags2", "0"))",
          R"(CallExternalEntry("PopulateVars"))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.pairs);
        node->Configure(&configureListener);
        // No Clear stands between the cases: the comparison relies on Load leaving an empty log,
        // as Filled would otherwise start at the first case's Show.
        EXPECT_EQ(Filled(), c.filled);
    }
}

TEST_F(ConfigurationStartup, EmptyFlagListsAreSentAsZero) {
    // Loaded first so that flags 1 and -4 are in place: if the empty lists of the second Load left
    // them standing, they would be sent instead of 0.
    Load(Configuration{"n", {"a"}, {1}, {"x"}, {-4}});
    Load(Configuration{"n", {"a"}, {}, {"x"}, {}});
    node->Configure(&configureListener);
    EXPECT_THAT(Filled(),
                ElementsAre(R"(SetVariable("InstanceName", "n"))", R"(SetVariable("NumEntries", "1"))",
                            R"(SetVariable("CurrentVars0", "a"))", R"(SetVariable("CurrentVarsFlags0", "0"))",
                            R"(SetVariable("CurrentValues0", "x"))", R"(SetVariable("CurrentValuesFlags0", "0"))",
                            R"(CallExternalEntry("PopulateVars"))"));
}

TEST_F(ConfigurationStartup, IndicesOfTwoDigitsFollowTheBaseNames) {
    Configuration many{"n", {}, {}, {}, {}};
    for (int i = 0; i < 12; ++i) {
        many.names.push_back("n" + std::to_string(i));
        many.nameFlags.push_back(0);
        many.values.push_back("v" + std::to_string(i));
        many.valueFlags.push_back(0);
    }
    Load(many);
    node->Configure(&configureListener);
    const auto filled = Filled();
    // 2 + 48 + 1 = 51 lines; the check is fatal because the lines below index into the list.
    ASSERT_EQ(filled.size(), 2 + 4 * 12 + 1u);
    // Pair 11 starts at 2 + 44 = 46 with its name and ends at 49 with its value flag; 50 is
    // PopulateVars.
    EXPECT_EQ(filled[2 + 4 * 11], R"(SetVariable("CurrentVars11", "n11"))");
    EXPECT_EQ(filled[2 + 4 * 11 + 3], R"(SetVariable("CurrentValuesFlags11", "0"))");
}

// What is at the movie's path is played only when the file system wrote
// it and vouches for its folder: otherwise Configure fails with the reason,
// and nothing reaches the renderer.
TEST_F(ConfigurationStartup, ARefusedMovieWriteOrFolderFailsBeforeAnythingIsLoaded) {
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"WriteBuffer", "Failed to write the configuration movie (/validator-temp: not private)"},
        {"ExpandPath", "Failed to find the configuration movie (/validator-temp: not private)"},
    };
    node->Configure(&configureListener);  // makes the objects
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // The file system stays in use across Configure calls, so a refusal set here takes effect
        // in the next one. Its own error text ends up in brackets behind the node's message.
        host.FileSystem()->refused = c.call;
        host.FileSystem()->lastError = "/validator-temp: not private";
        host.Clear();
        EXPECT_FALSE(node->Configure(&configureListener));
        // Not even Reset is called: the write and the path lookup both come before the renderer is
        // touched.
        EXPECT_THAT(host.Lines("configRenderer"), IsEmpty());
        EXPECT_EQ(LastError(), c.error);
    }
    host.FileSystem()->refused = "";
    host.FileSystem()->lastError = "";
    // A refusal leaves nothing behind: with the file system willing again, the same node can
    // configure.
    EXPECT_TRUE(node->Configure(&configureListener));
}

TEST_F(ConfigurationStartup, AnswersWhatShowAnswered) {
    node->Configure(&configureListener);  // makes the renderer
    // Show's answer becomes the result of Configure, but by then the new listener is in place,
    // unlike in StartupFailures, where it isn't taken.
    host.ConfigRenderer()->showAnswer = false;
    RecordingConfigureListener second(host.world, "secondListener");
    EXPECT_FALSE(node->Configure(&second));
    // The listener is still replaced: the movie may be up and answer.
    host.Clear();
    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_THAT(host.Lines(), ElementsAre("secondListener.OnConfigureDone(node, false)"));
    EXPECT_EQ(second.LastNode(), AsWorkNode());
}

TEST_F(ConfigurationStartup, ASecondConfigureReusesTheObjectsAndReplacesTheListener) {
    Load(Configuration{"First", {}, {}, {}, {}});
    EXPECT_TRUE(node->Configure(&configureListener));
    Load(Configuration{"Second", {}, {}, {}, {}});
    RecordingConfigureListener second(host.world, "secondListener");
    EXPECT_TRUE(node->Configure(&second));

    // Empty because Load dropped the first Configure's lines and the second Configure created
    // nothing.
    EXPECT_THAT(host.Lines("context"), IsEmpty());
    EXPECT_THAT(host.Lines("fileSystem"), ElementsAre(R"(WriteBuffer("$TEMP/Brimvale/Config.swf", 0 bytes))",
                                                      R"(ExpandPath("$TEMP/Brimvale/Config.swf"))"));
    // The renderer is reused but goes through the whole opening again, from Reset to PopulateVars,
    // and so receives the name loaded last.
    EXPECT_THAT(host.Lines("configRenderer"),
                ElementsAre("Reset()", R"(LoadMovie("/validator-temp/Brimvale/Config.swf"))", "Play()",
                            "SetEventListener(listener)", "Show()", R"(SetVariable("InstanceName", "Second"))",
                            R"(SetVariable("NumEntries", "0"))", R"(CallExternalEntry("PopulateVars"))"));

    host.Clear();
    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_THAT(host.Lines(), ElementsAre("secondListener.OnConfigureDone(node, false)"));
}

// The renderer delivers the movie's commands from SetEventListener on:
// pressed while the movie is shown or filled, they reach the listener of
// this Configure, never nobody and never the previous one.
TEST_F(ConfigurationStartup, CommandsWhileTheMovieOpensReachThisConfiguresListener) {
    using Press = std::function<void()>;
    const struct {
        const char* during;
        void (*arm)(ScriptedRenderer& movie, const Press& press);
    } cases[] = {
        {"SetEventListener", [](ScriptedRenderer& movie, const Press& press) { movie.onSetEventListener = press; }},
        {"Show", [](ScriptedRenderer& movie, const Press& press) { movie.onShow = press; }},
        {"SetVariable", [](ScriptedRenderer& movie,
                           const Press& press) { movie.onSetVariable = [press](const std::string&) { press(); }; }},
        {"CallExternalEntry",
         [](ScriptedRenderer& movie, const Press& press) {
             // press has to be captured by copy: it refers to a temporary made for the call of
             // arm, which is gone before Configure runs the hook.
             movie.onCallExternalEntry = [press](const std::string&) { press(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        RecordingConfigureListener previous(host.world, "previousListener");
        node->Configure(&previous);  // makes the renderer
        ScriptedRenderer& movie = *host.ConfigRenderer();
        bool pressed = false;
        c.arm(movie, [&] {
            // SetVariable runs at least twice in one Configure, for the name and the count; the
            // flag limits the round to one Cancel.
            if (pressed) return;
            pressed = true;
            movie.Listener()->OnFlashEvent(0, String("Button"), String("Cancel"));
        });
        RecordingConfigureListener current(host.world, "currentListener");
        host.Clear();
        node->Configure(&current);
        // The hooks refer to locals of this round, so they must be gone before the next round's
        // first Configure.
        movie.onSetEventListener = movie.onShow = nullptr;
        movie.onSetVariable = movie.onCallExternalEntry = nullptr;

        EXPECT_TRUE(pressed);
        EXPECT_THAT(host.LinesWithOp("OnConfigureDone"), ElementsAre("currentListener.OnConfigureDone(node, false)"));
    }
}

// One row of the suite: what the host offers, then what the failure has to leave in the log.
struct StartupFailure {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* what;
    Availability fileSystem;
    Availability renderer;
    bool withContext;
    std::vector<std::string> errors;
    const char* lastError;
    // Release lines expected by the time Configure returns: an object that was made but lacks the
    // interface isn't kept.
    std::vector<std::string> releasedAtOnce;
};

// SetUp has initialised the node before a row takes effect, which is in time because the objects
// are made by Configure, not by Initialize.
class StartupFailures : public ConfigurationStartup, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailures, AnswerFalseWriteNothingAndKeepTheListener) {
    const StartupFailure& c = GetParam();
    host.world.made["FileSystem"] = c.fileSystem;
    host.world.made["FlashRenderer"] = c.renderer;
    if (!c.withContext) node->Initialize(nullptr);  // keeps the logger it has
    host.Clear();

    EXPECT_FALSE(node->Configure(&configureListener));
    EXPECT_EQ(host.LinesWithOp("LogError"), c.errors);
    EXPECT_EQ(LastError(), c.lastError);
    // An object that was obtained in full is not released: in the NoRenderer row the list is empty
    // although the file system was made.
    EXPECT_EQ(host.LinesWithOp("Release"), c.releasedAtOnce);
    EXPECT_THAT(host.LinesWithOp("WriteBuffer"), IsEmpty());
    EXPECT_THAT(host.Lines("configRenderer"), IsEmpty());

    // The failed Configure must not have stored its listener, so Cancel reaches nobody.
    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_EQ(host.Count("configureListener", "OnConfigureDone"), 0u);
}

// No configuration is loaded in these tests, so the instance name between the slashes is empty.
const std::string kFileSystemError = R"(logger.LogError("Brimvale//ErrorMsg", "Failed to create filesystem"))";
const std::string kRendererError = R"(logger.LogError("Brimvale//ErrorMsg", "Failed to create flash renderer"))";
const char* const kFileSystemMessage = "Failed to create filesystem";
const char* const kRendererMessage = "Failed to create flash renderer";

// A missing file system doesn't stop Configure from trying the renderer. With both missing, or
// with no context, two errors are logged in that order and the last error is the renderer's.
INSTANTIATE_TEST_SUITE_P(
    ConfigurationStartup, StartupFailures,
    ::testing::Values(
        StartupFailure{"NoFileSystem",
                       Availability::kMissing,
                       Availability::kPresent,
                       true,
                       {kFileSystemError},
                       kFileSystemMessage,
                       {}},
        StartupFailure{"FileSystemWithoutInterface",
                       Availability::kNoInterface,
                       Availability::kPresent,
                       true,
                       {kFileSystemError},
                       kFileSystemMessage,
                       {"fileSystem.shell.Release()"}},
        StartupFailure{
            "NoRenderer", Availability::kPresent, Availability::kMissing, true, {kRendererError}, kRendererMessage, {}},
        StartupFailure{"RendererWithoutInterface",
                       Availability::kPresent,
                       Availability::kNoInterface,
                       true,
                       {kRendererError},
                       kRendererMessage,
                       {"configRenderer.shell.Release()"}},
        StartupFailure{"NeitherFileSystemFirst",
                       Availability::kMissing,
                       Availability::kMissing,
                       true,
                       {kFileSystemError, kRendererError},
                       kRendererMessage,
                       {}},
        StartupFailure{"NoContext",
                       Availability::kPresent,
                       Availability::kPresent,
                       false,
                       {kFileSystemError, kRendererError},
                       kRendererMessage,
                       {}}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return info.param.what; });

}  // namespace
}  // namespace TolvTesting
