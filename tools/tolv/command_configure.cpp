// tolv configure: opens a node file's configuration movie in the live Flash
// player, lets the user (or a script of user actions) edit it, and saves the
// node's new configuration when the user accepts. A cancel, a closed window
// or a browser that dies leave the file as it was.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "host/live_flash_renderer.h"
#include "platform/files.h"
#include "tools/tolv/host_session.h"
#include "tools/tolv/script_steps.h"

namespace Tolv {

namespace {

using TolvHost::LiveFlashRenderer;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using Clock = std::chrono::steady_clock;

// The configuration ended without being saved (cancel, window closed,
// script finished undecided).
constexpr int kExitNotSaved = 3;

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// How the configuration ended: told by the node (listener) or by the
// renderer (closed callback), on the renderer's event thread.
class Outcome : public TolvWorkFlow::IConfigureListener {
public:
    enum class End { kNone, kAccepted, kCancelled, kClosed };

    void OnConfigureStart(IWorkNode*) override {}
    void OnConfigureDone(IWorkNode*, bool accepted) override {
        Decide(accepted ? End::kAccepted : End::kCancelled, "");
    }
    void Closed(const std::string& reason) { Decide(End::kClosed, reason); }

    // The first end; kNone when none came before the deadline.
    End WaitUntil(Clock::time_point deadline) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait_until(hold, deadline, [&] { return end_ != End::kNone; });
        return end_;
    }
    End Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return end_ != End::kNone; });
        return end_;
    }
    End Now() {
        std::lock_guard<std::mutex> hold(mutex_);
        return end_;
    }
    std::string Reason() {
        std::lock_guard<std::mutex> hold(mutex_);
        return reason_;
    }

private:
    void Decide(End end, const std::string& reason) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (end_ != End::kNone) return;  // a later Cancel after acceptance changes nothing here
        end_ = end;
        reason_ = reason;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    End end_ = End::kNone;
    std::string reason_;
};

class ConfigureCommand : public Command {
public:
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file")
            ->required()
            ->check(CLI::ExistingFile);
        keys_.Define(command);
        command.add_option(
            "--modules", moduleFolder_,
            "Folder of the modules to load (default: lib/tolv/modules of the installed tree, else tolv's own folder)");
        command.add_flag("--headless", headless_, "Play the movie without a window (needs --script)");
        command
            .add_option("--script", scriptFile_,
                        "JSON list of user actions to play in the movie, e.g. "
                        "[{\"op\":\"click\",\"x\":207,\"y\":459}]; ops: click, move, press, release, "
                        "drag {from,to}, type {text}, key {name}, wait {ms}, screenshot {path}")
            ->check(CLI::ExistingFile);
        command.add_option("--screenshot", screenshotFile_, "Save a PNG of the movie once it is filled in")
            ->check([](const std::string& path) {
                return path == "-" ? std::string("'-' names no file; give the PNG a file name") : std::string();
            });
        command.add_flag("--force", force_, "Save even over a read-only node file");
        command
            .add_option("--wait", waitSeconds_,
                        "With --script: seconds to wait after the last step for Configure or Cancel")
            ->check(CLI::NonNegativeNumber);
        command.footer(
            "Shows the configuration movie in Chromium (through Node.js and the Ruffle player); a window\n"
            "needs $DISPLAY. Configure saves the node file (atomically, under the same key); Cancel or\n"
            "closing the window leaves it unchanged. A read-only node file is refused unless --force.");
    }

    int Run(const GlobalOptions& options) override {
        const auto started = Clock::now();
        if (headless_ && scriptFile_.empty()) {
            PrintError("configure --headless needs --script: nobody could use the movie");
            return kExitUsage;
        }
        if (!headless_ && scriptFile_.empty() && !HasDisplay()) {
            PrintError(
                "configure needs a display for its window ($DISPLAY is not set); "
                "without one, use --headless --script STEPS.json");
            return kExitUsage;
        }
        std::vector<std::string> steps;
        std::string problem;
        if (!scriptFile_.empty() && !ReadScriptFile(scriptFile_, steps, &problem)) return Failure(problem);

        // Before the movie opens, so that no edit is made in vain.
        if (!force_ && TolvPlatform::Files::IsReadOnly(nodeFile_)) return Failure(ReadOnly());

        HostSession session(options);
        TolvHost::SecretKey key;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);
        // The node's configuration renderer is the live player; the
        // command keeps a pointer to drive it (the node owns it).
        Outcome outcome;
        LiveFlashRenderer* renderer = nullptr;
        session.Context().SetFlashRendererFactory([&](TolvHost::ReferenceContext&) -> TolvWorkFlow::IWorkFlowObject* {
            LiveFlashRenderer::Options playerOptions;
            playerOptions.headless = headless_ ? 1 : -1;
            renderer = new LiveFlashRenderer(playerOptions);
            renderer->SetClosedCallback([&outcome](const std::string& reason) { outcome.Closed(reason); });
            return renderer;
        });

        NodeHolder holder;
        std::string type;
        if (!session.OpenNode(nodeFile_, moduleFolder_, key, holder, type, &problem)) return Failure(problem);
        IWorkNode& node = *holder.node;
        // A read-back the node refuses (an empty instance name) tells the
        // listener nothing; the node reports why, and that is kept to say
        // why Configure did nothing.
        session.Log().CollectErrors(true);

        Progress& progress = session.StepProgress();
        progress.Stage("opening the movie and filling it with " + std::to_string(session.PairCount()) + " pairs");
        const bool configuring = node.Configure(&outcome);
        progress.End();
        if (!configuring) {
            std::string why = NodeError(node);
            if (renderer != nullptr) {
                String rendererError;
                renderer->GetLastError(rendererError);
                if (rendererError.length > 0) why = rendererError.text;
            }
            return Failure(nodeFile_ + ": cannot show the configuration movie" + (why.empty() ? "" : ": " + why));
        }
        if (renderer == nullptr) return Failure(nodeFile_ + ": the node showed no configuration movie");
        const auto interactive = Clock::now();
        if (options.verbose) ReportStartUp(*renderer, started, interactive);

        if (!screenshotFile_.empty()) {
            nlohmann::json shot{{"op", "screenshot"}, {"path", screenshotFile_}};
            if (!renderer->PerformAction(shot.dump(), &problem)) return Failure(screenshotFile_ + ": " + problem);
        }

        Outcome::End end = Outcome::End::kNone;
        if (steps.empty() && scriptFile_.empty()) {
            std::fprintf(stderr, "tolv: editing %s: press Configure to save or Cancel to leave it unchanged\n",
                         Printable(nodeFile_).c_str());
            end = outcome.Wait();
        } else {
            for (std::size_t i = 0; i < steps.size() && outcome.Now() == Outcome::End::kNone; ++i) {
                if (!renderer->PerformAction(steps[i], &problem)) {
                    if (outcome.Now() == Outcome::End::kClosed) break;
                    return Failure(scriptFile_ + ": step " + std::to_string(i + 1) + ": " + problem + "; " + nodeFile_ +
                                   " unchanged");
                }
            }
            end = outcome.WaitUntil(Clock::now() + std::chrono::milliseconds(static_cast<long>(waitSeconds_ * 1000)));
        }

        switch (end) {
        case Outcome::End::kAccepted:
            if (!force_ && TolvPlatform::Files::IsReadOnly(nodeFile_)) return Failure(ReadOnly());
            if (!node.SaveState(String(nodeFile_.c_str()))) {
                const std::string reason = session.LastHostError();
                return Failure(nodeFile_ + ": cannot save the new configuration: " + NodeError(node) +
                               (reason.empty() ? "" : " (" + reason + ")"));
            }
            std::fprintf(stderr, "tolv: %s saved\n", Printable(nodeFile_).c_str());
            return kExitOk;
        case Outcome::End::kCancelled: return NotSaved("cancelled", session);
        case Outcome::End::kClosed: return NotSaved("the movie was closed (" + outcome.Reason() + ")", session);
        case Outcome::End::kNone: break;
        }
        return NotSaved("the script ended without Configure or Cancel", session);
    }

private:
    static int Failure(const std::string& message) {
        PrintError(message);
        return kExitFailure;
    }

    std::string ReadOnly() const {
        return nodeFile_ + ": the file is read-only; nothing saved (use --force to replace it)";
    }

    int NotSaved(const std::string& why, HostSession& session) const {
        const auto refusals = session.Log().TakeCollectedErrors();
        const std::string hint = refusals.empty() ? "" : " (the node refused the edits: " + refusals.back().text + ")";
        std::fprintf(stderr, "tolv: %s%s; %s unchanged\n", Printable(why).c_str(), Printable(hint).c_str(),
                     Printable(nodeFile_).c_str());
        return kExitNotSaved;
    }

    static void ReportStartUp(LiveFlashRenderer& renderer, Clock::time_point started, Clock::time_point shown) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shown - started).count();
        const nlohmann::json report = nlohmann::json::parse(renderer.LastShowReport(), nullptr, false);
        std::string steps;
        if (report.is_object() && report.contains("times") && report["times"].is_object()) {
            steps = " (player: " + report["times"].dump() + ")";
        }
        std::fprintf(stderr, "tolv: movie interactive %lld ms after start%s\n", static_cast<long long>(ms),
                     steps.c_str());
    }

    std::string nodeFile_;
    std::string moduleFolder_;
    std::string scriptFile_;
    std::string screenshotFile_;
    double waitSeconds_ = 10;
    bool headless_ = false;
    bool force_ = false;
    KeyOptions keys_;
};

}  // namespace

std::unique_ptr<Command> MakeConfigureCommand() { return Make<ConfigureCommand>(); }

}  // namespace Tolv
