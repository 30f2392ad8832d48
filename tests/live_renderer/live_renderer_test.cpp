// LiveFlashRenderer with the real configuration movie in headless Chromium:
// the calls in the order the node makes them, the node's re-entrant
// read-back from within OnFlashEvent, and a browser that dies.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/live_flash_renderer.h"
#include "platform/child_process.h"
#include "tests/live_renderer/renderer_test_support.h"

namespace TolvTesting {
namespace {

namespace fs = std::filesystem;
using TolvHost::LiveFlashRenderer;
using TolvWorkFlow::String;
using namespace std::chrono_literals;

// Runs the configuration movie for real and checks the exchange a node has with it. SetUp hands
// each test a renderer that is already showing the movie with listener_ attached, or skips the
// test where a needed part is absent. The tests fill in variables, start entries or click. What
// the movie sends in answer arrives on the event thread, so they wait for it before they look at
// it. The last test takes the browser away and follows the end through the closed callback.
class LiveRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {TOLV_TEST_CONFIG_SWF, TOLV_TEST_FLASH_BRIDGE}) {
            if (!fs::exists(file)) GTEST_SKIP() << file << " is not built";
        }
        // GTEST_SKIP returns from SetUp, so nothing below runs, and gtest leaves out the test
        // body, which would otherwise use a null renderer_.
        if (LiveFlashRenderer::FindNode().empty()) GTEST_SKIP() << "node is not installed";
        LiveFlashRenderer::Options options;
        options.driverPath = std::string(TOLV_TEST_FLASH_PLAYER_DIR) + "/driver.mjs";
        options.bridgePath = TOLV_TEST_FLASH_BRIDGE;
        options.headless = 1;
        renderer_.reset(new LiveFlashRenderer(options));
        // The node's order of calls (Configure).
        renderer_->Reset();
        renderer_->LoadMovie(String(TOLV_TEST_CONFIG_SWF));
        renderer_->Play();
        // Set before Show, so a command the movie sends while it comes up already has a receiver.
        renderer_->SetEventListener(&listener_);
        ASSERT_TRUE(renderer_->Show()) << "the movie did not come up";
    }

    // Must stay declared before renderer_: members are destroyed in reverse order, so the
    // renderer, which was given this address, goes first.
    RecordingListener listener_;
    RendererPtr renderer_;
};

TEST_F(LiveRenderer, ReadBackFromWithinTheNoticeSeesWhatWasFilledIn) {
    ASSERT_TRUE(Set(*renderer_, "InstanceName", "Live node"));
    ASSERT_TRUE(Set(*renderer_, "NumEntries", "2"));
    // Each row is name, name flag, value, value flag. Row 1 becomes CurrentVars1 = "Player",
    // CurrentVarsFlags1 = "1", CurrentValues1 = "/Session/Player" and CurrentValuesFlags1 = "1".
    const char* pairs[2][4] = {{"Score", "0", "42", "0"}, {"Player", "1", "/Session/Player", "1"}};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        Set(*renderer_, "CurrentVars" + n, pairs[i][0]);
        Set(*renderer_, "CurrentVarsFlags" + n, pairs[i][1]);
        Set(*renderer_, "CurrentValues" + n, pairs[i][2]);
        Set(*renderer_, "CurrentValuesFlags" + n, pairs[i][3]);
    }
    EXPECT_EQ(Get(*renderer_, "InstanceName"), "Live node");
    ASSERT_TRUE(renderer_->CallExternalEntry(String("PopulateVars")));

    // As the node does: the notice arrives on the event thread and the
    // read-back calls GetVariable from within OnFlashEvent.
    std::vector<std::string> readBack;
    listener_.onCommand = [&](const Command& c) {
        if (c.command != "Notice" || c.argument != "PrepareVars") return;
        readBack.push_back(Get(*renderer_, "NumEntries"));
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i);
            for (const char* base : {"CurrentVars", "CurrentVarsFlags", "CurrentValues", "CurrentValuesFlags"}) {
                readBack.push_back(Get(*renderer_, (base + n).c_str()));
            }
        }
    };
    ASSERT_TRUE(renderer_->CallExternalEntry(String("PrepareVars")));
    ASSERT_TRUE(listener_.WaitFor(1)) << "no Notice/PrepareVars";
    EXPECT_EQ(listener_.Commands()[0], (Command{"Notice", "PrepareVars", {}}));
    // Nine texts: the count, then four for each of the two pairs, in the order of the loops above.
    EXPECT_EQ(readBack,
              (std::vector<std::string>{"2", "Score", "0", "42", "0", "Player", "1", "/Session/Player", "1"}));
}

// Pressing Configure: the listener starts "PrepareVars" from within its
// own OnFlashEvent, and the notice then re-enters it.
TEST_F(LiveRenderer, ConfigurePressedRunsTheExchangeFromTheEventThread) {
    ASSERT_TRUE(Set(*renderer_, "InstanceName", "Pressed"));
    // With no entries the read-back needs only the name and the count, which gives "Pressed/0".
    ASSERT_TRUE(Set(*renderer_, "NumEntries", "0"));
    ASSERT_TRUE(renderer_->CallExternalEntry(String("PopulateVars")));
    std::string instance;
    listener_.onCommand = [&](const Command& c) {
        if (c.command == "Button" && c.argument == "Configure") {
            renderer_->CallExternalEntry(String("PrepareVars"));
        } else if (c.command == "Notice") {
            instance = Get(*renderer_, "InstanceName") + "/" + Get(*renderer_, "NumEntries");
        }
    };
    std::string error;
    // The point has to lie on the movie's Configure button; if the movie's layout moves it, no
    // Button command comes and the wait below fails.
    ASSERT_TRUE(renderer_->PerformAction(R"({"op":"click","x":207,"y":459})", &error)) << error;
    ASSERT_TRUE(listener_.WaitFor(2)) << "the exchange did not finish";
    EXPECT_EQ(listener_.Commands()[0], (Command{"Button", "Configure", {}}));
    EXPECT_EQ(instance, "Pressed/0");
}

TEST_F(LiveRenderer, BrowserKilledEndsTheShowWithTheClosedCallback) {
    ClosedLatch closed;
    renderer_->SetClosedCallback(closed.Callback());
    // With exceptions turned off, a malformed report parses to a discarded value, is_object() is
    // false, and the assertion prints the raw text.
    const auto report = nlohmann::json::parse(renderer_->LastShowReport(), nullptr, false);
    ASSERT_TRUE(report.is_object() && report.contains("browserPid") && report["browserPid"].is_number())
        << renderer_->LastShowReport();
    std::string error;
    // The browser itself is killed, not the driver, so the loss has to be noticed from outside the
    // browser, and the reason must name it.
    auto killer = TolvPlatform::ChildProcess::Start("/bin/kill",
                                                    {"-KILL", std::to_string(report["browserPid"].get<int>())}, &error);
    ASSERT_TRUE(killer) << error;
    int code = -1;
    ASSERT_TRUE(killer->Wait(5000, code));
    ASSERT_TRUE(closed.Wait(20s)) << "no closed callback";
    EXPECT_NE(closed.Reasons()[0].find("browser"), std::string::npos) << closed.Reasons()[0];
    EXPECT_FALSE(renderer_->IsShowing());
    // With nothing showing, a read must give up at once with an empty text instead of waiting for
    // an answer that cannot come.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(*renderer_, "InstanceName"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace TolvTesting
