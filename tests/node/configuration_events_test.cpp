// The configuration movie's commands: Configure, the read-back of the
// user's edits with its check, and Cancel.
#include <string>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a configured node through the commands its configuration movie can send, and checks the
// logged calls, the saved pairs and the last error that follow. The fixture loads three pairs,
// calls Configure and only then clears the log, so a test sees just what its own steps caused. A
// test writes the movie's variables with Edit, sends a command through the renderer's listener,
// and compares the host's log and Saved with what it expects. The closing test does without the
// fixture, because it needs a node that was never configured.
const Configuration kBefore{"Before", {"p0", "p1", "p2"}, {0, 1, 0}, {"q0", "q1", "q2"}, {1, 0, 0}};

// A node configured with kBefore and showing its movie; the log is empty.
class ConfigurationEvents : public NodeFixture {
protected:
    void SetUp() override {
        Initialize();
        Load(kBefore);
        ASSERT_TRUE(node->Configure(&configureListener));
        movie = host.ConfigRenderer();
        host.Clear();
    }

    void Send(const char* command, const char* argument) {
        // Commands go through the renderer's listener instead of calling the node, so they also
        // depend on Configure having registered it. A failed check leaves Send only; the calling
        // test goes on.
        ASSERT_NE(movie->Listener(), nullptr);
        movie->Listener()->OnFlashEvent(0, String(command), String(argument));
    }

    // The movie's flat variables as the user's edits leave them.
    void Edit(const std::vector<std::pair<std::string, std::string>>& variables) {
        // Variables that aren't named here keep what Configure filled in. The writes don't appear
        // in the log, so tests can compare all lines without a Clear after Edit.
        for (const auto& v : variables) movie->SetMovieVariable(v.first, v.second);
    }

    std::vector<std::string> ListenerHeard() { return host.Lines("configureListener"); }

    ScriptedRenderer* movie = nullptr;
};

TEST_F(ConfigurationEvents, OtherCommandsAreIgnored) {
    const struct {
        const char* command;
        const char* argument;
    } ignored[] = {
        {"Notice", "Other"},
        {"Notice", "preparevars"},
        {"Notice", "PrepareVars "},
        {"Button", "configure"},
        {"button", "Configure"},
        {"Button", "Cancel "},
        {"Button", "OK"},
        {"Button", ""},
        {"", ""},
        {"PrepareVars", "Notice"},
    };
    for (const auto& e : ignored) {
        SCOPED_TRACE(std::string(e.command) + "/" + e.argument);
        Send(e.command, e.argument);
        EXPECT_THAT(host.Lines(), IsEmpty());
    }
    EXPECT_EQ(Saved(), kBefore);
}

TEST_F(ConfigurationEvents, ConfigureButtonAsksTheMovieToPrepareItsVariables) {
    Send("Button", "Configure");
    // Pressing the button reads nothing yet. The variables are fetched when the movie answers with
    // the PrepareVars notice.
    EXPECT_THAT(host.Lines(), ElementsAre(R"(configRenderer.CallExternalEntry("PrepareVars"))"));
}

TEST_F(ConfigurationEvents, ReadBackTakesOverTwoPairsAndTellsTheListener) {
    Edit({{"InstanceName", "Hall"},
          {"NumEntries", "2"},
          {"CurrentVars0", "a"},
          {"CurrentVarsFlags0", "1"},
          {"CurrentValues0", "x"},
          {"CurrentValuesFlags0", ""},
          {"CurrentVars1", "b"},
          {"CurrentVarsFlags1", "0"},
          {"CurrentValues1", "y"},
          {"CurrentValuesFlags1", "-3"}});
    Send("Notice", "PrepareVars");
    // The name and the count come first, then four variables for each pair, and the listener hears
    // of it after the last read: 2 + 4 * 2 + 1 = 11 lines.
    EXPECT_THAT(
        host.Lines(),
        ElementsAre(
            R"(configRenderer.GetVariable("InstanceName"))", R"(configRenderer.GetVariable("NumEntries"))",
            R"(configRenderer.GetVariable("CurrentVars0"))", R"(configRenderer.GetVariable("CurrentVarsFlags0"))",
            R"(configRenderer.GetVariable("CurrentValues0"))", R"(configRenderer.GetVariable("CurrentValuesFlags0"))",
            R"(configRenderer.GetVariable("CurrentVars1"))", R"(configRenderer.GetVariable("CurrentVarsFlags1"))",
            R"(configRenderer.GetVariable("CurrentValues1"))", R"(configRenderer.GetVariable("CurrentValuesFlags1"))",
            "configureListener.OnConfigureDone(node, true)"));
    EXPECT_EQ(configureListener.LastNode(), AsWorkNode());
    // The empty flag text becomes 0 and "-3" stays negative. NumEntries is 2, so nothing of
    // kBefore's third pair may remain.
    const Configuration after{"Hall", {"a", "b"}, {1, 0}, {"x", "y"}, {0, -3}};
    EXPECT_EQ(Saved(), after);

    // Cancel afterwards tells the listener and undoes nothing.
    host.Clear();
    Send("Button", "Cancel");
    EXPECT_THAT(ListenerHeard(), ElementsAre("OnConfigureDone(node, false)"));
    EXPECT_EQ(Saved(), after);
}

// Leading blanks and a sign are accepted and reading stops at the first other character: " 2" and
// "2 pairs" give 2, "many" gives 0. A negative count is taken as no pairs, not as an error.
TEST_F(ConfigurationEvents, NumEntriesIsReadLikeAtoi) {
    // Configure left the movie holding kBefore's three pairs.
    const struct {
        const char* text;
        std::size_t pairs;
    } cases[] = {
        {"0", 0}, {"-2", 0}, {"", 0}, {"many", 0}, {" 2", 2}, {"2 pairs", 2}, {"+3", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        Edit({{"InstanceName", "Before"}, {"NumEntries", c.text}});
        host.Clear();
        Send("Notice", "PrepareVars");
        EXPECT_THAT(ListenerHeard(), ElementsAre("OnConfigureDone(node, true)"));

        // No case asks for more than three pairs, so cutting kBefore's lists gives the answer: for
        // " 2" the names are p0 and p1 with flags 0 and 1.
        Configuration expected = kBefore;
        expected.names.resize(c.pairs);
        expected.nameFlags.resize(c.pairs);
        expected.values.resize(c.pairs);
        expected.valueFlags.resize(c.pairs);
        EXPECT_EQ(Saved(), expected);
        Load(kBefore);  // the next case starts from the full configuration
    }
}

TEST_F(ConfigurationEvents, AbsurdNumEntriesIsRefusedAndShown) {
    // 10001 is one above the largest accepted count; 99999999999 doesn't fit in 32 bits, and an
    // overflow must not turn it into an acceptable number.
    for (const char* text : {"10001", "99999999999"}) {
        SCOPED_TRACE(text);
        Edit({{"NumEntries", text}});
        host.Clear();
        Send("Notice", "PrepareVars");

        EXPECT_THAT(ListenerHeard(), IsEmpty());
        // Just the name and the count have been read: the count is refused before a single pair is
        // fetched.
        EXPECT_EQ(host.Count("configRenderer", "GetVariable"), 2u);
        const std::string shown = movie->MovieVariable("MistaMouse.MrMouseSays");
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(LastError(), shown);
        EXPECT_EQ(host.Count("logger", "LogError"), 1u);
        EXPECT_EQ(Saved(), kBefore);
    }
}

TEST_F(ConfigurationEvents, TheLargestAllowedNumEntriesIsTakenOver) {
    // Index 9999 is the last of 10000 pairs, so finding its name shows that the read ran to the
    // end. Pairs 3 to 9998 have no variables set, yet they must still take up their places in the
    // lists.
    Edit({{"NumEntries", "10000"}, {"CurrentVars9999", "last"}});
    Send("Notice", "PrepareVars");
    EXPECT_THAT(ListenerHeard(), ElementsAre("OnConfigureDone(node, true)"));
    const Configuration saved = Saved();
    ASSERT_EQ(saved.names.size(), 10000u);
    EXPECT_EQ(saved.names.back(), "last");
    EXPECT_EQ(saved.valueFlags.size(), 10000u);
}

// A refused read-back leaves the configuration exactly as it was, the
// instance name included, also for a save after Cancel.
TEST_F(ConfigurationEvents, EmptyInstanceNameIsRefusedAndChangesNothing) {
    // The count and the new pair's name are valid, so a takeover that began before the name check
    // would show up in Saved.
    Edit({{"InstanceName", ""}, {"NumEntries", "1"}, {"CurrentVars0", "new"}});
    Send("Notice", "PrepareVars");

    EXPECT_THAT(ListenerHeard(), IsEmpty());
    EXPECT_EQ(InstanceName(), "Before");
    EXPECT_THAT(host.Lines(), ElementsAre(R"(configRenderer.GetVariable("InstanceName"))",
                                          R"(configRenderer.SetVariable("MistaMouse.MrMouseSays", )"
                                          R"("You must enter an instance name."))",
                                          R"(logger.LogError("Brimvale/Before/ErrorMsg", )"
                                          R"("You must enter an instance name."))"));
    EXPECT_EQ(LastError(), "You must enter an instance name.");
    EXPECT_EQ(Saved(), kBefore);

    host.Clear();
    Send("Button", "Cancel");
    EXPECT_THAT(ListenerHeard(), ElementsAre("OnConfigureDone(node, false)"));
    EXPECT_EQ(Saved(), kBefore);
}

TEST_F(ConfigurationEvents, ABlankInstanceNameIsAccepted) {
    Edit({{"InstanceName", " "}, {"NumEntries", "0"}});
    Send("Notice", "PrepareVars");
    EXPECT_THAT(ListenerHeard(), ElementsAre("OnConfigureDone(node, true)"));
    EXPECT_EQ(InstanceName(), " ");
    EXPECT_EQ(LastError(), "");
}

TEST_F(ConfigurationEvents, ReadBackDeliveredFromWithinPrepareVarsRunsToItsEnd) {
    // As a real movie may: the notice arrives inside CallExternalEntry.
    movie->onCallExternalEntry = [this](const std::string& name) {
        if (name == "PrepareVars") movie->Listener()->OnFlashEvent(0, String("Notice"), String("PrepareVars"));
    };
    Edit({{"InstanceName", "Nested"},
          {"NumEntries", "1"},
          {"CurrentVars0", "n"},
          {"CurrentVarsFlags0", "0"},
          {"CurrentValues0", "v"},
          {"CurrentValuesFlags0", "1"}});
    Send("Button", "Configure");
    movie->onCallExternalEntry = nullptr;

    const auto lines = host.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), R"(configRenderer.CallExternalEntry("PrepareVars"))");
    EXPECT_EQ(lines.back(), "configureListener.OnConfigureDone(node, true)");
    // The button handler must not report a second time once the nested notice has finished.
    EXPECT_EQ(host.Count("configureListener", "OnConfigureDone"), 1u);
    EXPECT_EQ(Saved(), (Configuration{"Nested", {"n"}, {0}, {"v"}, {1}}));
}

TEST(ConfigurationEventsBeforeConfigure, NothingHappens) {
    NodeHost host;
    Brimvale::BrimvaleNode* node = new Brimvale::BrimvaleNode;
    node->Initialize(&host.world.Context());
    host.Clear();
    // Neither a renderer nor a listener has been set, so the handler has to cope without both.
    for (const char* argument : {"Cancel", "Configure"}) {
        node->OnFlashEvent(0, String("Button"), String(argument));
    }
    node->OnFlashEvent(0, String("Notice"), String("PrepareVars"));
    EXPECT_THAT(host.Lines(), IsEmpty());
    String name;
    node->GetInstanceName(name);
    EXPECT_EQ(Text(name), "");
    // The node is given up through Release, not delete, and the ownership check has to wait until
    // that has happened.
    node->Release();
    EXPECT_THAT(host.OwnershipProblems(), IsEmpty());
}

}  // namespace
}  // namespace TolvTesting
