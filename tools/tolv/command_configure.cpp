// tolv configure: opens a node file's configuration movie in the live Flash
// player, lets the user (or a script of user actions) edit it, and saves the
// node's new configuration when the user accepts. A cancel, a closed window
// or a browser that dies leave the file as it was.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "host/live_flash_renderer.h"
#include "platform/files.h"
#include "resources/config_movie/movie_contract.h"
#include "tools/tolv/host_session.h"
#include "tools/tolv/node_file_guard.h"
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
// The movie was lost before a decision (the page reloaded or navigated
// away, the player or the browser died): nothing saved.
constexpr int kExitLost = 4;
// The edits could not go to the node file and were kept in a recovery
// file, whose name is printed; the node file is unchanged.
constexpr int kExitRecovered = 5;

// The reason the player gives when the user closed its window: ends the
// edit like Cancel. Any other reason is a loss.
constexpr const char* kWindowClosed = "window closed";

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

    // Waits for the next decision after one that did not end the edit
    // (Configure pressed while the file had changed).
    void Rearm() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (end_ == End::kAccepted) end_ = End::kNone;
    }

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
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file")->check(CLI::ExistingFile);
        command.add_flag("--list-elements", listElements_,
                         "Print the names of the movie's elements that --script steps may name, and their stage "
                         "points, then end");
        keys_.Define(command);
        command.add_option(
            "--modules", moduleFolder_,
            "Folder of the modules to load (default: lib/tolv/modules of the installed tree, else tolv's own folder)");
        command.add_flag("--headless", headless_, "Play the movie without a window (needs --script)");
        command
            .add_option("--script", scriptFile_,
                        "JSON list of user actions to play in the movie, e.g. "
                        "[{\"op\":\"click\",\"x\":207,\"y\":459}] or by element name, e.g. "
                        "[{\"type\":{\"field\":\"Value\",\"text\":\"7\"}},{\"click\":\"Add\"}] "
                        "(also {\"drag\":{\"from\":\"Row 1\",\"to\":\"Trash\"}}); ops: click, move, press, release, "
                        "drag {from,to}, wheel {x,y,dy}, type {text}, key {name}, wait {ms}, screenshot {path}")
            ->check(CLI::ExistingFile);
        command.add_option("--screenshot", screenshotFile_, "Save a PNG of the movie once it is filled in")
            ->check([](const std::string& path) {
                return path == "-" ? std::string("'-' names no file; give the PNG a file name") : std::string();
            });
        command.add_flag("--force", force_, "Save even over a read-only node file");
        command
            .add_option("--wait", waitSeconds_,
                        "With --script: seconds to wait after the last step for Configure or Cancel")
            ->check(NumberFromTo(0, 86400));
        command.footer(
            "Shows the configuration movie in a window of its own (Chromium through Node.js and the\n"
            "Ruffle player); a window needs $DISPLAY. Configure saves the node file (atomically, under\n"
            "the same key); Cancel, Esc or closing the window leaves it unchanged. A read-only node file\n"
            "is refused unless --force. Configure saves only if the file is still as it was opened: if\n"
            "another program changed, replaced or removed it, or made it read-only, the movie stays open\n"
            "and says so; Configure again saves over it (or, read-only, keeps the edits in a recovery\n"
            "file NODE_FILE.recovered-TIME.json, whose name is printed), Cancel leaves it. The player keeps\n"
            "its browser profile and compiled code between runs in $XDG_CACHE_HOME/tolv (~/.cache/tolv;\n"
            "TOLV_PLAYER_CACHE=DIR for another folder, =off for none).");
    }

    int Run(const GlobalOptions& options) override {
        const auto started = Clock::now();
        if (listElements_) {
            for (const MovieElement& element : MovieElements()) {
                std::printf("%-26s %-13s %d,%d\n", element.name, element.kind, element.x, element.y);
            }
            return kExitOk;
        }
        if (nodeFile_.empty()) {
            PrintError("configure needs NODE_FILE");
            return kExitUsage;
        }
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

        // What the file is before it is read: Configure saves only over
        // these bytes (taken first, so that a change while it is read shows).
        const NodeFileState opened = NodeFileState::Of(nodeFile_);

        HostSession session(options);
        TolvHost::SecretKey key;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);
        // The node's configuration renderer is the live player; the
        // command keeps a pointer to drive it (the node owns it).
        Outcome outcome;
        LiveFlashRenderer* renderer = nullptr;
        NodeHolder holder;
        // The player and its browser start now and come up while the module
        // loads and the node file is read; the node takes this renderer as
        // its own (and releases it) when it shows the movie.
        LiveFlashRenderer::Options playerOptions;
        playerOptions.headless = headless_ ? 1 : -1;
        std::unique_ptr<LiveFlashRenderer, void (*)(LiveFlashRenderer*)> early(
            new LiveFlashRenderer(playerOptions), [](LiveFlashRenderer* r) { r->Release(); });
        early->SetClosedCallback([&outcome](const std::string& reason) { outcome.Closed(reason); });
        early->Prepare();
        session.Context().SetFlashRendererFactory([&](TolvHost::ReferenceContext&) -> TolvWorkFlow::IWorkFlowObject* {
            renderer = early ? early.release() : new LiveFlashRenderer(playerOptions);
            renderer->SetTitle(WindowTitle(holder.node));
            renderer->SetClosedCallback([&outcome](const std::string& reason) { outcome.Closed(reason); });
            return renderer;
        });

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

        Decision decision(opened);
        int status = -1;
        if (steps.empty() && scriptFile_.empty()) {
            std::fprintf(stderr, "tolv: editing %s: press Configure to save or Cancel to leave it unchanged\n",
                         Printable(nodeFile_).c_str());
            while (status < 0) status = Decide(outcome.Wait(), outcome, decision, node, *renderer, session);
            return status;
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Outcome::End now = outcome.Now();
            if (now != Outcome::End::kNone) {
                status = Decide(now, outcome, decision, node, *renderer, session);
                if (status >= 0) return status;
            }
            if (!renderer->PerformAction(steps[i], &problem)) {
                if (outcome.Now() == Outcome::End::kClosed) break;
                return Failure(scriptFile_ + ": step " + std::to_string(i + 1) + ": " + problem + "; " + nodeFile_ +
                               " unchanged");
            }
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(waitSeconds_ * 1000));
        while (status < 0) {
            const Outcome::End end = outcome.WaitUntil(deadline);
            if (end == Outcome::End::kNone) return NotSaved("the script ended without Configure or Cancel", session);
            status = Decide(end, outcome, decision, node, *renderer, session);
        }
        return status;
    }

private:
    // What Configure found the last time it did not save: the file as it
    // was then, so that pressing Configure again over the same file is
    // the user's choice to save anyway.
    struct Decision {
        explicit Decision(NodeFileState opened) : opened(std::move(opened)) {}
        NodeFileState opened;
        bool warned = false;
        NodeFileChange warnedChange = NodeFileChange::kNone;
        NodeFileState warnedState;
    };

    // The exit status for end, or -1 to wait for the next decision.
    int Decide(Outcome::End end, Outcome& outcome, Decision& decision, IWorkNode& node, LiveFlashRenderer& renderer,
               HostSession& session) {
        switch (end) {
        case Outcome::End::kAccepted: return Accepted(outcome, decision, node, renderer, session);
        case Outcome::End::kCancelled: return NotSaved("cancelled", session);
        case Outcome::End::kClosed:
            if (outcome.Reason() == kWindowClosed) return NotSaved("the window was closed", session);
            NotSaved("the movie was lost (" + outcome.Reason() + ")", session);
            return kExitLost;
        case Outcome::End::kNone: break;
        }
        return NotSaved("the script ended without Configure or Cancel", session);
    }

    int Accepted(Outcome& outcome, Decision& decision, IWorkNode& node, LiveFlashRenderer& renderer,
                 HostSession& session) {
        // Checked and saved under the lock: of two runs on one file, the
        // second sees the first one's save as a change.
        NodeFileLock lock(nodeFile_);
        const NodeFileState now = NodeFileState::Of(nodeFile_);
        const NodeFileChange change = CompareNodeFile(decision.opened, now, !force_);
        const bool confirmed =
            decision.warned && change == decision.warnedChange &&
            (change == NodeFileChange::kRemoved ? !now.exists : decision.warnedState.SameContent(now));
        if (change != NodeFileChange::kNone && !confirmed) {
            const std::string why = DescribeNodeFileChange(change);
            renderer.SetVariable(String(BrimvaleMovie::kBalloonText), String(why.c_str()));
            std::fprintf(stderr, "tolv: %s: %s\n", Printable(nodeFile_).c_str(), why.c_str());
            decision.warned = true;
            decision.warnedChange = change;
            decision.warnedState = now;
            outcome.Rearm();
            return -1;
        }
        if (lock.Busy()) {
            // Another run is saving this file: the edits go where nothing
            // is overwritten.
            return Recover(node, session, "another run is saving " + nodeFile_ + " (" + lock.LockPath() + ")");
        }
        if (change == NodeFileChange::kReadOnly || (!force_ && now.exists && now.readOnly)) {
            return Recover(node, session, nodeFile_ + " is read-only");
        }
        if (!node.SaveState(String(nodeFile_.c_str()))) {
            const std::string reason = session.LastHostError();
            return Recover(
                node, session,
                "cannot save " + nodeFile_ + ": " + NodeError(node) + (reason.empty() ? "" : " (" + reason + ")"));
        }
        std::fprintf(stderr, "tolv: %s saved%s\n", Printable(nodeFile_).c_str(),
                     change == NodeFileChange::kNone ? "" : " (over the other program's change, as asked)");
        return kExitOk;
    }

    // Keeps the edits in a recovery file beside the node file, else in
    // the home folder; the node file stays as it is.
    int Recover(IWorkNode& node, HostSession& session, const std::string& why) {
        std::vector<std::string> folders{""};
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') folders.push_back(home);
        for (const std::string& folder : folders) {
            const std::string recovery = RecoveryPath(nodeFile_, folder);
            if (node.SaveState(String(recovery.c_str()))) {
                std::fprintf(stderr, "tolv: %s; your edits are kept in %s; %s unchanged\n", Printable(why).c_str(),
                             Printable(recovery).c_str(), Printable(nodeFile_).c_str());
                return kExitRecovered;
            }
        }
        const std::string reason = session.LastHostError();
        return Failure(why + "; the edits could not be kept in a recovery file either" +
                       (reason.empty() ? "" : " (" + reason + ")"));
    }

    // "<instance name> — <file name>", as the window's title.
    std::string WindowTitle(IWorkNode* node) const {
        String name;
        if (node != nullptr) node->GetInstanceName(name);
        const std::string file = std::filesystem::path(nodeFile_).filename().string();
        return name.length > 0 ? std::string(name.text) + " \u2014 " + file : file;
    }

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
    bool listElements_ = false;
    KeyOptions keys_;
};

}  // namespace

std::unique_ptr<Command> MakeConfigureCommand() { return Make<ConfigureCommand>(); }

}  // namespace Tolv
