// Configure: the file system and configuration renderer made on first use,
// the movie file written and opened, and the movie filled with the pairs.
#include <string>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConfigurationStartup : public NodeFixture {
protected:
    void SetUp() override { Initialize(); }

    // What reached the configuration renderer after Show.
    std::vector<std::string> Filled() {
        std::vector<std::string> lines = host.log.Lines("configRenderer");
        std::vector<std::string> after;
        bool shown = false;
        for (const std::string& line : lines) {
            if (shown) after.push_back(line);
            shown = shown || line == "Show()";
        }
        return after;
    }
};

TEST_F(ConfigurationStartup, MakesWritesOpensShowsThenFillsInThisOrder) {
    Load(Configuration{"Kitchen", {"a"}, {-1}, {"x"}, {1}});
    EXPECT_TRUE(node->Configure(&configureListener));
    EXPECT_THAT(
        host.log.Lines(),
        ElementsAre(
            "context.CreateObject(FileSystem)", "fileSystem.shell.GetInterface(IFileSystem)",
            "context.CreateObject(FlashRenderer)", "configRenderer.shell.GetInterface(IFlashRenderer)",
            // No module is loaded here, so the movie found is empty.
            "fileSystem.WriteBuffer($TEMP/Brimvale/Config.swf, 0)", "fileSystem.ExpandPath($TEMP/Brimvale/Config.swf)",
            "configRenderer.Reset()", "configRenderer.LoadMovie(/fake-temp/Brimvale/Config.swf)",
            "configRenderer.Play()", "configRenderer.SetEventListener(listener)", "configRenderer.Show()",
            "configRenderer.SetVariable(InstanceName, Kitchen)", "configRenderer.SetVariable(NumEntries, 1)",
            "configRenderer.SetVariable(CurrentVars0, a)", "configRenderer.SetVariable(CurrentVarsFlags0, -1)",
            "configRenderer.SetVariable(CurrentValues0, x)", "configRenderer.SetVariable(CurrentValuesFlags0, 1)",
            "configRenderer.CallExternalEntry(PopulateVars)"));
    EXPECT_EQ(host.ConfigRenderer()->EventListener(), AsEventListener());
    EXPECT_EQ(LastError(), "");
}

TEST_F(ConfigurationStartup, FillsTheMovieFromThePairs) {
    const struct {
        const char* what;
        Configuration pairs;
        std::vector<std::string> filled;
    } cases[] = {
        {"no pairs",
         {"", {}, {}, {}, {}},
         {"SetVariable(InstanceName, )", "SetVariable(NumEntries, 0)", "CallExternalEntry(PopulateVars)"}},
        {"two pairs with any flag values",
         {"Hall", {"a", "b"}, {0, -7}, {"x", "y"}, {2147483647, 1}},
         {"SetVariable(InstanceName, Hall)", "SetVariable(NumEntries, 2)", "SetVariable(CurrentVars0, a)",
          "SetVariable(CurrentVarsFlags0, 0)", "SetVariable(CurrentValues0, x)",
          "SetVariable(CurrentValuesFlags0, 2147483647)", "SetVariable(CurrentVars1, b)",
          "SetVariable(CurrentVarsFlags1, -7)", "SetVariable(CurrentValues1, y)", "SetVariable(CurrentValuesFlags1, 1)",
          "CallExternalEntry(PopulateVars)"}},
        {"shorter lists give their last entry",
         {"Hall", {"a", "b", "c"}, {1, 0, 0}, {"x", "y"}, {0}},
         {"SetVariable(InstanceName, Hall)", "SetVariable(NumEntries, 3)", "SetVariable(CurrentVars0, a)",
          "SetVariable(CurrentVarsFlags0, 1)", "SetVariable(CurrentValues0, x)", "SetVariable(CurrentValuesFlags0, 0)",
          "SetVariable(CurrentVars1, b)", "SetVariable(CurrentVarsFlags1, 0)", "SetVariable(CurrentValues1, y)",
          "SetVariable(CurrentValuesFlags1, 0)", "SetVariable(CurrentVars2, c)", "SetVariable(CurrentVarsFlags2, 0)",
          "SetVariable(CurrentValues2, y)", "SetVariable(CurrentValuesFlags2, 0)", "CallExternalEntry(PopulateVars)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.pairs);
        node->Configure(&configureListener);
        EXPECT_EQ(Filled(), c.filled);
    }
}

TEST_F(ConfigurationStartup, EmptyFlagListsAreSentAsZero) {
    Load(Configuration{"n", {"a"}, {1}, {"x"}, {-4}});
    Load(Configuration{"n", {"a"}, {}, {"x"}, {}});
    node->Configure(&configureListener);
    EXPECT_THAT(Filled(), ElementsAre("SetVariable(InstanceName, n)", "SetVariable(NumEntries, 1)",
                                      "SetVariable(CurrentVars0, a)", "SetVariable(CurrentVarsFlags0, 0)",
                                      "SetVariable(CurrentValues0, x)", "SetVariable(CurrentValuesFlags0, 0)",
                                      "CallExternalEntry(PopulateVars)"));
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
    ASSERT_EQ(filled.size(), 2 + 4 * 12 + 1u);
    EXPECT_EQ(filled[2 + 4 * 11], "SetVariable(CurrentVars11, n11)");
    EXPECT_EQ(filled[2 + 4 * 11 + 3], "SetVariable(CurrentValuesFlags11, 0)");
}

// What is at the movie's path is played only when the file system wrote
// it and vouches for its folder: otherwise Configure fails with the reason,
// and nothing reaches the renderer.
TEST_F(ConfigurationStartup, ARefusedMovieWriteOrFolderFailsBeforeAnythingIsLoaded) {
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"WriteBuffer", "Failed to write the configuration movie (/fake-temp: not private)"},
        {"ExpandPath", "Failed to find the configuration movie (/fake-temp: not private)"},
    };
    node->Configure(&configureListener);  // makes the objects
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        host.FileSystem()->Refuse(c.call, "/fake-temp: not private");
        host.log.Clear();
        EXPECT_FALSE(node->Configure(&configureListener));
        EXPECT_THAT(host.log.Lines("configRenderer"), IsEmpty());
        EXPECT_EQ(LastError(), c.error);
    }
    host.FileSystem()->Refuse("", "");
    EXPECT_TRUE(node->Configure(&configureListener));
}

TEST_F(ConfigurationStartup, AnswersWhatShowAnswered) {
    node->Configure(&configureListener);  // makes the renderer
    host.ConfigRenderer()->SetShowAnswer(false);
    FakeConfigureListener second(host.log, "secondListener");
    EXPECT_FALSE(node->Configure(&second));
    // The listener is still replaced: the movie may be up and answer.
    host.log.Clear();
    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_THAT(host.log.Lines(), ElementsAre("secondListener.OnConfigureDone(false)"));
    EXPECT_EQ(second.LastNode(), AsWorkNode());
}

TEST_F(ConfigurationStartup, ASecondConfigureReusesTheObjectsAndReplacesTheListener) {
    Load(Configuration{"First", {}, {}, {}, {}});
    EXPECT_TRUE(node->Configure(&configureListener));
    Load(Configuration{"Second", {}, {}, {}, {}});
    FakeConfigureListener second(host.log, "secondListener");
    EXPECT_TRUE(node->Configure(&second));

    EXPECT_THAT(host.log.Lines("context"), IsEmpty());
    EXPECT_THAT(host.log.Lines("fileSystem"),
                ElementsAre("WriteBuffer($TEMP/Brimvale/Config.swf, 0)", "ExpandPath($TEMP/Brimvale/Config.swf)"));
    EXPECT_THAT(host.log.Lines("configRenderer"),
                ElementsAre("Reset()", "LoadMovie(/fake-temp/Brimvale/Config.swf)", "Play()",
                            "SetEventListener(listener)", "Show()", "SetVariable(InstanceName, Second)",
                            "SetVariable(NumEntries, 0)", "CallExternalEntry(PopulateVars)"));

    host.log.Clear();
    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_THAT(host.log.Lines(), ElementsAre("secondListener.OnConfigureDone(false)"));
}

// The renderer delivers the movie's commands from SetEventListener on:
// pressed while the movie is shown or filled, they reach the listener of
// this Configure, never nobody and never the previous one.
TEST_F(ConfigurationStartup, CommandsWhileTheMovieOpensReachThisConfiguresListener) {
    for (const char* during : {"SetEventListener", "Show", "SetVariable", "CallExternalEntry"}) {
        SCOPED_TRACE(during);
        FakeConfigureListener previous(host.log, "previousListener");
        node->Configure(&previous);  // makes the renderer
        FakeRenderer& movie = *host.ConfigRenderer();
        bool pressed = false;
        movie.onCall = [&](const std::string& op, const std::vector<std::string>&) {
            if (op != during || pressed) return;
            pressed = true;
            movie.EventListener()->OnFlashEvent(0, String("Button"), String("Cancel"));
        };
        FakeConfigureListener current(host.log, "currentListener");
        host.log.Clear();
        node->Configure(&current);
        movie.onCall = nullptr;

        EXPECT_TRUE(pressed);
        EXPECT_THAT(host.log.LinesWithOp("OnConfigureDone"), ElementsAre("currentListener.OnConfigureDone(false)"));
    }
}

struct StartupFailure {
    const char* what;
    Supply fileSystem;
    Supply renderer;
    bool withContext;
    std::vector<std::string> errors;
    const char* lastError;
    std::vector<std::string> releasedAtOnce;
};

class StartupFailures : public ConfigurationStartup, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailures, AnswerFalseWriteNothingAndKeepTheListener) {
    const StartupFailure& c = GetParam();
    host.SetMade("FileSystem", c.fileSystem);
    host.SetMade("FlashRenderer", c.renderer);
    if (!c.withContext) node->Initialize(nullptr);  // keeps the logger it has
    host.log.Clear();

    EXPECT_FALSE(node->Configure(&configureListener));
    EXPECT_EQ(host.log.LinesWithOp("LogError"), c.errors);
    EXPECT_EQ(LastError(), c.lastError);
    EXPECT_EQ(host.log.LinesWithOp("Release"), c.releasedAtOnce);
    EXPECT_THAT(host.log.LinesWithOp("WriteBuffer"), IsEmpty());
    EXPECT_THAT(host.log.Lines("configRenderer"), IsEmpty());

    node->OnFlashEvent(0, String("Button"), String("Cancel"));
    EXPECT_EQ(host.log.Count("configureListener", "OnConfigureDone"), 0u);
}

const std::string kFileSystemError = "logger.LogError(Brimvale//ErrorMsg, Failed to create filesystem)";
const std::string kRendererError = "logger.LogError(Brimvale//ErrorMsg, Failed to create flash renderer)";
const char* const kFileSystemMessage = "Failed to create filesystem";
const char* const kRendererMessage = "Failed to create flash renderer";

INSTANTIATE_TEST_SUITE_P(
    ConfigurationStartup, StartupFailures,
    ::testing::Values(
        StartupFailure{
            "NoFileSystem", Supply::kNone, Supply::kObject, true, {kFileSystemError}, kFileSystemMessage, {}},
        StartupFailure{"FileSystemWithoutInterface",
                       Supply::kNoInterface,
                       Supply::kObject,
                       true,
                       {kFileSystemError},
                       kFileSystemMessage,
                       {"fileSystem.shell.Release()"}},
        StartupFailure{"NoRenderer", Supply::kObject, Supply::kNone, true, {kRendererError}, kRendererMessage, {}},
        StartupFailure{"RendererWithoutInterface",
                       Supply::kObject,
                       Supply::kNoInterface,
                       true,
                       {kRendererError},
                       kRendererMessage,
                       {"configRenderer.shell.Release()"}},
        StartupFailure{"NeitherFileSystemFirst",
                       Supply::kNone,
                       Supply::kNone,
                       true,
                       {kFileSystemError, kRendererError},
                       kRendererMessage,
                       {}},
        StartupFailure{"NoContext",
                       Supply::kObject,
                       Supply::kObject,
                       false,
                       {kFileSystemError, kRendererError},
                       kRendererMessage,
                       {}}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return info.param.what; });

}  // namespace
}  // namespace TolvTesting
