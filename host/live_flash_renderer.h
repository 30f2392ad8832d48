// LiveFlashRenderer: an IFlashRenderer that plays the movie for a real user.
// Type "FlashRenderer", interface "IFlashRenderer".
//
// The movie runs in Chromium through the Ruffle web player, driven by the
// Node program host/flash_player/driver.mjs, which this renderer starts as a
// child process and speaks to in JSON lines. Root variables and entry
// actions go through a small bridge movie (flash_bridge.swf) that loads the
// movie and exposes it to the page.
//
// Threads (the channel itself is host/player_channel.h): requests may come
// from several threads at once. SetVariable and
// PutVariable are sent without waiting for their answer; Show, GetVariable,
// CallExternalEntry and PerformAction wait for their own. The player runs
// every request in the order it was sent, on the one channel, so a waiting
// call also sees the answers of all writes before it, and a write that
// failed makes the next waiting call answer false with that write's error
// (a player that ends also tells the closed callback). A reader thread
// takes the player's output and matches answers to requests; the movie's
// commands are handed to an event thread that calls the listener's
// OnFlashEvent, one command at a time, in the order the movie sent them.
// The listener may call back into the renderer from OnFlashEvent (the read
// thread keeps answering meanwhile), so a command sent by an entry action
// that the listener started from OnFlashEvent arrives after that
// CallExternalEntry has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/flash_renderer.h"
#include "registry/work_flow_factory.h"
#include "host/host_object.h"

namespace TolvHost {

class PlayerChannel;

using TolvWorkFlow::IFlashEventListener;
using TolvWorkFlow::IFlashRenderer;

class TOLV_WORKFLOW_API LiveFlashRenderer final : public HostObject<IFlashRenderer> {
public:
    struct Options {
        // Program paths; empty: found as described at FindDriver/FindNode.
        std::string nodePath;
        std::string driverPath;
        std::string bridgePath;
        // 1: never show a window; 0: always; -1: a window when $DISPLAY is set.
        int headless = -1;
        // How long Show waits for the movie to come up, and other requests
        // for their answer, in milliseconds.
        int showTimeoutMs = 60000;
        int requestTimeoutMs = 30000;
        // Failures go to the last error only, not to stderr.
        bool quiet = false;
        // The window's title (UTF-8); empty: the player's default.
        std::string title;
    };

    // A renderer with default options, owned by the caller (give it back
    // with Release). The player starts with the first Show.
    LiveFlashRenderer();
    explicit LiveFlashRenderer(Options options);
    LiveFlashRenderer(const LiveFlashRenderer&) = delete;
    LiveFlashRenderer& operator=(const LiveFlashRenderer&) = delete;

    // Closes the player (waiting a few seconds for the browser to go).
    // Through Release; may run within OnFlashEvent.
    ~LiveFlashRenderer() override;

    // IWorkFlowObject: a made host object (HostObject); GetLastError is
    // safe against failures recorded on the event thread.
    bool GetLastError(String& out) override;

    // IFlashRenderer.
    // Show: starts the player when it is not running (else loads the movie
    // afresh in the same window) and returns once the movie's first frame
    // has run. False, with a message, when there is no movie, no node, no
    // driver, no bridge, no browser, or the movie does not come up in time.
    bool Show() override;
    // Hide and Stop are not offered by this player: false.
    bool Hide() override;
    // Reset forgets the movie; LoadMovie remembers the path for Show; Play
    // is implied (the movie plays once shown).
    bool Reset() override;
    bool LoadMovie(const String& path) override;
    bool Play() override;
    bool Stop() override;
    // SetVariable returns once the request is sent: false only when the
    // player is not showing or does not take it; a failure in the player
    // surfaces at the next waiting call. Later requests see the value.
    bool SetVariable(const String& name, const String& value) override;
    // Waits; false when the player is not showing, does not answer, or an
    // earlier write failed (out then holds what was read, or empty text). A
    // variable without a value reads as empty text; numbers read as their
    // decimal text. After a command from the movie, the first read fetches
    // all root variables in one exchange and later reads are answered from
    // that until the next write through this renderer (SetVariable,
    // PutVariable, CallExternalEntry, PerformAction, Show) or the next
    // command; a name the fetch did not hold is asked for on its own.
    bool GetVariable(const String& name, String& out) override;
    // Returns once the script of the frame after "ExternalEntryFrame" has
    // run; its commands are queued for the listener by then. When it sent
    // commands, the player answers with every root variable as the entry
    // left them, and reads are answered from those as from a fetch after a
    // command (see GetVariable).
    bool CallExternalEntry(const String& name) override;
    // Later commands go to listener (not owned). Once this returns on
    // another thread than the event thread, the old listener is not called.
    bool SetEventListener(IFlashEventListener* listener) override;
    // The same as SetVariable (sent without waiting): this renderer has one
    // movie.
    bool PutVariable(const String& name, const String& value) override;

    // Extras for the host's tools.

    // Called once, on the event thread, when the player ends without being
    // asked to after a successful Show: the user closed the window or the
    // browser died. reason says which. Not called by Release; the callback
    // itself may call Release.
    void SetClosedCallback(std::function<void(const std::string& reason)> callback);
    // True from a successful Show until the player ends.
    bool IsShowing();
    // One user action as a JSON object text, e.g. {"op":"click","x":200,"y":290}:
    // click, move, press, release, drag, wheel, type, key, wait or screenshot (see
    // the driver's --help). Waits. False on failure, its own or that of an
    // earlier write, with *error (when not null) saying why.
    bool PerformAction(const std::string& actionJson, std::string* error);
    // Starts the player and its browser (and in it the bridge movie) without
    // a movie and returns at once, so that they come up while the caller
    // reads its files; Show then only loads the movie. False when the player cannot be started
    // (the last error says why; Show would fail the same way).
    bool Prepare();
    // The window's title from the next Show on (UTF-8), as Options::title.
    void SetTitle(const std::string& title);
    // What the player answered to the last successful Show, as JSON text
    // (url, frames, headless, and times in ms of its start-up steps).
    std::string LastShowReport();

    // Where the programs are looked for when Options leave them empty:
    // node: $TOLV_NODE, else node or nodejs on PATH.
    // driver: $TOLV_FLASH_PLAYER_DIR/driver.mjs when set (there or not:
    //   a player folder that holds none is an error), else driver.mjs in
    //   <library dir>/flash_player (a build tree) or
    //   <library dir>/tolv/flash_player (an installed tree); nothing of the
    //   source or build tree is compiled in, so a moved tree still works.
    // bridge: $TOLV_FLASH_BRIDGE, else flash_bridge.swf beside the library
    //   or in one of the driver's folders above.
    // Empty when not found.
    static std::string FindNode();
    static std::string FindDriver();
    static std::string FindBridge();

private:
    bool Fail(const std::string& message);
    bool Request(const std::string& op, const std::string& name, const std::string* value, std::string* result,
                 bool* isNull);
    std::shared_ptr<PlayerChannel> LiveChannel();
    // The running channel, started when there is none; null after Fail.
    std::shared_ptr<PlayerChannel> StartedChannel();
    // Every write forgets the fetched variables; answers the writes so far.
    std::uint64_t NoteWrite(const std::shared_ptr<PlayerChannel>& channel);
    // Takes form (name=value&...) as the variables fetched once the movie
    // had sent commands commands, unless written to since the writes-th write.
    void KeepFetched(const std::string& form, std::uint64_t commands, std::uint64_t writes);
    // name's value from the variables fetched after the movie's last
    // command (fetching them first when allowed); false: ask on its own.
    bool FromSnapshot(const std::shared_ptr<PlayerChannel>& channel, const std::string& name, std::string& out);

    Options options_;
    std::shared_ptr<PlayerChannel> channel_;
    std::string moviePath_;
    std::mutex errorMutex_;  // Fail may run on the caller's and the event thread
    std::string lastShowReport_;
    IFlashEventListener* listener_ = nullptr;
    std::function<void(const std::string&)> closedCallback_;
    std::int32_t source_;

    std::mutex snapshotMutex_;  // guards the fields below
    std::uint64_t writes_ = 0;
    std::uint64_t commandsAtWrite_ = 0;
    std::uint64_t snapshotCommands_ = 0;
    bool snapshotValid_ = false;
    bool snapshotUnavailable_ = false;
    std::unordered_map<std::string, std::string> snapshot_;  // folded name -> text
};

}  // namespace TolvHost
