// LiveFlashRenderer against a stand-in driver (fake_driver.mjs): requests and
// answers, commands reaching the listener on the event thread while it calls
// back in, the player ending in the middle of a request, timeouts, Release
// from within a callback. No browser: fast, and run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/live_flash_renderer.h"
#include "tests/live_renderer/renderer_test_support.h"
#include "tests/support/temp_folder.h"

namespace TolvTesting {
namespace {

namespace fs = std::filesystem;
using TolvHost::LiveFlashRenderer;
using TolvWorkFlow::String;
using namespace std::chrono_literals;

// Checks how the renderer pairs requests with answers, hands commands to the listener and copes
// with a player that ends, hangs or refuses. Tests that need a running player get one from Shown,
// which makes the calls in the node's order. They steer the driver by agreed names: entries such
// as "Die", "Hang" and "NoticeOnly", and variables such as "Refused" and "RequestCount", so these
// must match what the driver knows. Where a test has a listener or latch, it is declared before
// the renderer, so that it outlives it.
class RendererProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        if (LiveFlashRenderer::FindNode().empty()) GTEST_SKIP() << "node is not installed";
        movie_ = (folder_ / "movie.swf").string();
        // Show refuses a movie or bridge path that does not exist, so both files must be there;
        // with no browser to play them, the three signature letters are content enough.
        TolvTesting::WriteFile(movie_, "FWS");
        TolvTesting::WriteFile((folder_ / "bridge.swf").string(), "FWS");
    }

    LiveFlashRenderer::Options Options() {
        LiveFlashRenderer::Options options;
        options.driverPath = TOLV_TEST_FAKE_DRIVER;
        options.bridgePath = (folder_ / "bridge.swf").string();
        options.headless = 1;
        options.quiet = true;
        // Keep this well above the 5 s limit in PlayerEndingMidRequestFailsItAndTellsTheOwner,
        // which tells a request that failed early from one that ran out its time.
        options.requestTimeoutMs = 10000;
        return options;
    }

    // A renderer showing the (fake) movie, with listener set.
    RendererPtr Shown(RecordingListener* listener, LiveFlashRenderer::Options options) {
        RendererPtr renderer(new LiveFlashRenderer(options));
        renderer->Reset();
        renderer->LoadMovie(String(movie_.c_str()));
        renderer->Play();
        renderer->SetEventListener(listener);
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one. The caller gets the renderer even when
        // Show failed.
        EXPECT_TRUE(renderer->Show()) << LastError(*renderer);
        return renderer;
    }
    RendererPtr Shown(RecordingListener* listener) { return Shown(listener, Options()); }

    static std::string LastError(LiveFlashRenderer& renderer) {
        String error;
        renderer.GetLastError(error);
        // The return type copies the text into a std::string before the local String is destroyed.
        return error.text;
    }

    static bool Click(LiveFlashRenderer& renderer) {
        std::string error;
        // The error text is dropped, so callers learn only whether the action was accepted. The
        // driver answers this click with the Button/Configure command.
        return renderer.PerformAction(R"({"op":"click","x":207,"y":459})", &error);
    }

    // Declared before folder_, which binds to its path: members are initialised in the order of
    // declaration.
    TolvTesting::TempFolder temp_;
    const fs::path& folder_ = temp_.Path();
    std::string movie_;
};

TEST_F(RendererProtocol, VariablesRoundTripAndMissingOnesReadEmpty) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    EXPECT_TRUE(renderer->IsShowing());
    EXPECT_TRUE(Set(*renderer, "InstanceName", "first node"));
    EXPECT_TRUE(Set(*renderer, "Empty", ""));
    // Percent sign, quotes and line break must come through the exchange with the driver
    // unchanged.
    EXPECT_TRUE(renderer->PutVariable(String("Put"), String("100% \"quoted\"\n")));
    EXPECT_EQ(Get(*renderer, "InstanceName"), "first node");
    EXPECT_EQ(Get(*renderer, "Empty"), "");
    EXPECT_EQ(Get(*renderer, "Put"), "100% \"quoted\"\n");
    // Reads the same as "Empty" above: through Get, a variable that was never set cannot be told
    // from an empty one.
    EXPECT_EQ(Get(*renderer, "NeverSet"), "");
}

// The node's own exchange: Configure pressed -> CallExternalEntry from
// within OnFlashEvent -> the movie's notice -> GetVariable from within
// OnFlashEvent. Must finish, on the event thread, in this order.
TEST_F(RendererProtocol, ListenerCallsBackInFromItsCommands) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    ASSERT_TRUE(Set(*renderer, "InstanceName", "node one"));
    std::vector<std::string> steps;
    std::string readBack;
    listener.onCommand = [&](const Command& c) {
        if (c.command == "Button" && c.argument == "Configure") {
            steps.push_back("entry starts");
            // This call holds up the event thread until it is answered, so the answer must reach
            // it by a way that does not need this callback to return first.
            EXPECT_TRUE(renderer->CallExternalEntry(String("PrepareVars")));
            steps.push_back("entry returned");
        } else if (c.command == "Notice" && c.argument == "PrepareVars") {
            steps.push_back("notice");
            readBack = Get(*renderer, "InstanceName");
        }
    };
    ASSERT_TRUE(Click(*renderer));
    ASSERT_TRUE(listener.WaitFor(2)) << "the exchange did not finish";
    // "notice" comes last because commands are delivered one after another: the second waits until
    // the callback for the first has returned, and is not nested inside it.
    EXPECT_EQ(steps, (std::vector<std::string>{"entry starts", "entry returned", "notice"}));
    EXPECT_EQ(readBack, "node one");
    const auto commands = listener.Commands();
    // Both commands came on one thread, and it is not the one that made the click.
    EXPECT_NE(commands[0].thread, std::this_thread::get_id());
    EXPECT_EQ(commands[0].thread, commands[1].thread);
}

TEST_F(RendererProtocol, CommandsOfAnEntryFromTheCallersThreadReachTheListener) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    ASSERT_TRUE(renderer->CallExternalEntry(String("PrepareVars")));
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_EQ(listener.Commands()[0], (Command{"Notice", "PrepareVars", {}}));
}

TEST_F(RendererProtocol, RequestsFromSeveralThreadsGetTheirOwnAnswers) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread has its own variable and its own range of values: thread 2 in round 7 writes
    // 2007 to V2. With 50 rounds and steps of 1000 the ranges never overlap, so an answer handed
    // to the wrong thread shows up as a mismatch.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = "V" + std::to_string(t);
                const std::string value = std::to_string(t * 1000 + i);
                if (!Set(*renderer, name, value) || Get(*renderer, name.c_str()) != value) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RendererProtocol, PlayerEndingMidRequestFailsItAndTellsTheOwner) {
    struct Case {
        const char* entry;
        const char* reason;
    };
    // Two ways to end during a request: the driver process exits, or it reports its window closed.
    // Each must give its own reason.
    for (const Case& c : {Case{"Die", "exit code 3"}, Case{"CloseWindow", "window closed"}}) {
        SCOPED_TRACE(c.entry);
        RecordingListener listener;
        ClosedLatch closed;
        auto renderer = Shown(&listener);
        renderer->SetClosedCallback(closed.Callback());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(renderer->CallExternalEntry(String(c.entry)));
        // Half the 10 s request timeout, so passing means the end of the player failed the
        // request, not the clock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the request waited out its timeout";
        ASSERT_TRUE(closed.Wait());
        // One end is told once, although both a failed request and the lost player could give
        // cause to report it.
        ASSERT_EQ(closed.Reasons().size(), 1u);
        EXPECT_NE(closed.Reasons()[0].find(c.reason), std::string::npos) << closed.Reasons()[0];
        EXPECT_FALSE(renderer->IsShowing());
        // While the movie shows, a write answers true without waiting for the driver; once the
        // player is gone it must answer false straight away.
        EXPECT_FALSE(Set(*renderer, "After", "x"));
        EXPECT_NE(LastError(*renderer).find("not showing"), std::string::npos) << LastError(*renderer);
    }
}

TEST_F(RendererProtocol, ShowStartsAFreshPlayerAfterTheOldOneEnded) {
    RecordingListener listener;
    ClosedLatch closed;
    auto renderer = Shown(&listener);
    renderer->SetClosedCallback(closed.Callback());
    renderer->CallExternalEntry(String("Die"));
    // Wait for the end to be reported before showing again, or Show could still meet the old
    // player.
    ASSERT_TRUE(closed.Wait());
    // Neither LoadMovie nor SetEventListener is called again: the renderer has to keep the movie
    // and the listener from one player to the next.
    ASSERT_TRUE(renderer->Show()) << LastError(*renderer);
    ASSERT_TRUE(renderer->CallExternalEntry(String("PrepareVars")));
    EXPECT_TRUE(listener.WaitFor(1)) << "the listener was not carried over";
}

TEST_F(RendererProtocol, UnansweredRequestTimesOutAndLaterOnesStillWork) {
    RecordingListener listener;
    auto options = Options();
    // Short, because the test waits out this time in full at "Hang".
    options.requestTimeoutMs = 300;
    auto renderer = Shown(&listener, options);
    EXPECT_FALSE(renderer->CallExternalEntry(String("Hang")));
    EXPECT_NE(LastError(*renderer).find("no answer"), std::string::npos) << LastError(*renderer);
    // A timeout fails only the request that ran into it; the player stays up and goes on
    // answering.
    EXPECT_TRUE(Set(*renderer, "Later", "works"));
    EXPECT_EQ(Get(*renderer, "Later"), "works");
}

TEST_F(RendererProtocol, ReleaseFromWithinCallbacksDoesNotHang) {
    {
        RecordingListener listener;
        auto renderer = Shown(&listener);
        // The callback will call Release itself, so the smart pointer has to give up ownership, or
        // the renderer would be released twice.
        LiveFlashRenderer* raw = renderer.release();
        // Runs on the event thread, so Release must not wait there for that same thread to finish.
        listener.onCommand = [&](const Command&) { raw->Release(); };
        ASSERT_TRUE(Click(*raw));
        EXPECT_TRUE(listener.WaitFor(1));
    }
    {
        RecordingListener listener;
        auto renderer = Shown(&listener);
        LiveFlashRenderer* raw = renderer.release();
        ClosedLatch released;
        auto record = released.Callback();
        // The callback may only destroy the renderer once this thread is out of it.
        std::promise<void> entryReturned;
        // A std::future can only be moved and would make the lambda below uncopyable; a shared one
        // can be captured by value.
        std::shared_future<void> returned = entryReturned.get_future().share();
        raw->SetClosedCallback([raw, record, returned](const std::string& reason) {
            returned.wait();
            raw->Release();
            // Recorded after Release, so the wait below succeeds only if Release came back.
            record(reason);
        });
        raw->CallExternalEntry(String("CloseWindow"));
        // Lets the closed callback go on. Setting it before the call above had returned would let
        // the renderer be destroyed while this thread is still inside it.
        entryReturned.set_value();
        EXPECT_TRUE(released.Wait());
    }
}

TEST_F(RendererProtocol, ListenerRemovedGetsNoMoreCommands) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    ASSERT_TRUE(Click(*renderer));
    ASSERT_TRUE(listener.WaitFor(1));
    renderer->SetEventListener(nullptr);
    ASSERT_TRUE(Click(*renderer));
    Get(*renderer, "Sync");  // the click's command was read before this answer
    // That nothing arrives can only be shown by waiting: this gives the event thread time to
    // deliver a command it should have dropped.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listener.Commands().size(), 1u);
}

// Writes are not waited for: a refused one makes the next waiting call
// answer false with its error, once; the calls after it work again.
TEST_F(RendererProtocol, AFailedWriteSurfacesAtTheNextWaitingCall) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    EXPECT_TRUE(Set(*renderer, "Refused", "x"));
    EXPECT_TRUE(Set(*renderer, "After", "kept"));
    String out;
    // The false belongs to the refused write, not to this read, which did its work: out holds
    // "kept". A false answer here therefore does not mean that out is empty.
    EXPECT_FALSE(renderer->GetVariable(String("After"), out));
    EXPECT_STREQ(out.text, "kept");
    EXPECT_NE(LastError(*renderer).find("set Refused: refused by the movie"), std::string::npos)
        << LastError(*renderer);
    EXPECT_TRUE(renderer->GetVariable(String("After"), out));
    EXPECT_TRUE(Set(*renderer, "Refused", "y"));
    // An entry reports an earlier refused write just as a read does.
    EXPECT_FALSE(renderer->CallExternalEntry(String("Quick")));
}

// After a command from the movie, reads are answered from one fetch of all
// variables (names compared without regard to case, as the movie does)
// until the next write; a name the fetch lacks is asked for on its own.
// An entry that makes the movie send a command is answered with every
// variable; a player that answers without them has them fetched at the
// first read. Either way the reads after the command cost nothing more.
TEST_F(RendererProtocol, ReadsAfterACommandCostOneExchangeUntilTheNextWrite) {
    const struct {
        const char* entry;
        int fetches;  // requests made to read them all
    } cases[] = {{"PrepareVars", 0}, {"NoticeOnly", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        RecordingListener listener;
        auto renderer = Shown(&listener);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(Set(*renderer, "V" + std::to_string(i), std::to_string(i)));
        // Asking for the count is itself a request, so reading V3 between two counts moves the
        // number by 2, not 1. The name must stay out of the fetch of all variables, or the count
        // would come from there and stand still.
        auto requests = [&] { return std::stoi(Get(*renderer, "RequestCount")); };
        const int before = requests();
        EXPECT_EQ(Get(*renderer, "V3"), "3");  // no command yet: a request of its own
        EXPECT_EQ(requests(), before + 2);

        const int atEntry = requests();
        ASSERT_TRUE(renderer->CallExternalEntry(String(c.entry)));  // the movie answers with a notice
        ASSERT_TRUE(listener.WaitFor(1));
        for (int i = 0; i < 20; ++i) {
            // Set as "V0" to "V19" and read as "v0" to "v19", so a fetch compared with regard to
            // case would miss each of them and cost twenty more requests.
            EXPECT_EQ(Get(*renderer, ("v" + std::to_string(i)).c_str()), std::to_string(i));
        }
        // Not in the fetch, so this read costs one request and still gives an empty text.
        EXPECT_EQ(Get(*renderer, "NeverSet"), "");
        // The count before, the entry, the fetch if any, NeverSet.
        EXPECT_EQ(requests(), atEntry + 3 + c.fetches);

        ASSERT_TRUE(Set(*renderer, "V3", "changed"));
        // An answer of "3" here would mean that the write had left the old fetch in use.
        EXPECT_EQ(Get(*renderer, "V3"), "changed");
    }
}

// The fetch of all variables is one form-encoded text: every text that
// encoding must escape comes back as it was set.
TEST_F(RendererProtocol, TheFetchOfAllVariablesCarriesAnyText) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    // Names are escaped as well as values, hence the two odd names. "Percent" holds sequences that
    // look like broken escapes, and "Wide" has characters of three and four UTF-8 bytes. The
    // literal in "Accents" is split because a b right after \xB1 would be read as part of the hex
    // escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Spaces", "a b  c "},
        {"Signs", "a+b&c=d;e?f#g"},
        {"Percent", "100% %zz %4"},
        {"Empty", ""},
        {"Accents",
         "a\xC3\xB1"
         "b"},
        {"Wide", "\xE6\xBC\xA2\xF0\x9F\x98\x80"},
        {"Name With Space", "named"},
        {"Ampersand&Name", "x=y"},
        {"Lines", "one\ntwo\r\n"},
    };
    for (const auto& [name, value] : cases) ASSERT_TRUE(Set(*renderer, name, value));
    ASSERT_TRUE(renderer->CallExternalEntry(String("PrepareVars")));
    ASSERT_TRUE(listener.WaitFor(1));
    const int atNotice = std::stoi(Get(*renderer, "RequestCount"));
    for (const auto& [name, value] : cases) EXPECT_EQ(Get(*renderer, name.c_str()), value) << name;
    // The one extra request is the count taken before the loop; the nine reads add none.
    EXPECT_EQ(std::stoi(Get(*renderer, "RequestCount")), atNotice + 1) << "every read answered from the fetch";
}

TEST_F(RendererProtocol, ShowFailsClearlyWithoutItsParts) {
    struct Case {
        const char* what;
        std::function<void(LiveFlashRenderer::Options&, std::string&)> change;
        const char* message;
    };
    // Each case spoils one part and leaves the others good, so the error must name that part, by
    // its path where it has one.
    const Case cases[] = {
        {"no movie", [](auto&, std::string& movie) { movie.clear(); }, "no movie"},
        {"movie file missing", [](auto&, std::string& movie) { movie = "/no/such/movie.swf"; }, "/no/such/movie.swf"},
        {"bridge missing", [](auto& o, std::string&) { o.bridgePath = "/no/bridge.swf"; }, "/no/bridge.swf"},
        {"driver missing", [](auto& o, std::string&) { o.driverPath = "/no/driver.mjs"; }, "/no/driver.mjs"},
        {"node missing", [](auto& o, std::string&) { o.nodePath = "/no/node"; }, "/no/node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto options = Options();
        // A copy, so that one case's change does not carry over to the next.
        std::string movie = movie_;
        c.change(options, movie);
        RendererPtr renderer(new LiveFlashRenderer(options));
        // The "no movie" case skips LoadMovie altogether, so Show runs on a renderer that was
        // never given one.
        if (!movie.empty()) renderer->LoadMovie(String(movie.c_str()));
        EXPECT_FALSE(renderer->Show());
        EXPECT_NE(LastError(*renderer).find(c.message), std::string::npos) << LastError(*renderer);
        EXPECT_FALSE(renderer->IsShowing());
        EXPECT_FALSE(Set(*renderer, "X", "1"));
    }
}

TEST_F(RendererProtocol, OnlyUserActionsPassThrough) {
    RecordingListener listener;
    auto renderer = Shown(&listener);
    std::string error;
    // Refused in turn: text that is not JSON, an array instead of an object, an object with no op,
    // and two ops that are not user actions.
    for (const char* action : {"not json", "[1]", R"({"x":1})", R"({"op":"close"})", R"({"op":"open"})"}) {
        SCOPED_TRACE(action);
        EXPECT_FALSE(renderer->PerformAction(action, &error));
        EXPECT_FALSE(error.empty());
    }
    // The refused "close" must not have reached the player and ended it.
    EXPECT_TRUE(renderer->IsShowing());
}

TEST_F(RendererProtocol, AnswersAsAFlashRendererHostObject) {
    // Never shown: type name and interfaces are answered without a player.
    RendererPtr renderer(new LiveFlashRenderer(Options()));
    EXPECT_EQ(renderer->GetInterface(String("IFlashRenderer")), renderer.get());
    EXPECT_EQ(renderer->GetInterface(String("IDictionary")), nullptr);
    String type;
    renderer->GetTypeName(type);
    EXPECT_STREQ(type.text, "FlashRenderer");
}

}  // namespace
}  // namespace TolvTesting
