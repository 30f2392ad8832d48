/*
 * Plays a Flash movie by starting a Node.js driver through a PlayerChannel and turning renderer
 * calls into JSON requests. Prepare and Show start a channel when none is alive; the calls that
 * read, write or act on the movie need one already live and fail without it. A movie path must be
 * set by LoadMovie before Show. SetVariable does not wait for the player, so its failure surfaces
 * through TakeFailure in a later call that does. Reads are answered from a snapshot of all
 * variables where possible; snapshotMutex_, a write number and the channel's command count keep
 * that snapshot from outliving a change.
 */
#include "host/live_flash_renderer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/player_channel.h"
#include "host/file_logger.h"
#include "host/json_escape.h"
#include "host/read_limits.h"

#include "platform/child_process.h"
#include "platform/win32.h"

namespace TolvHost {
namespace {

using TolvWorkFlow::String;

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The user actions a tool may pass through PerformAction.
const std::set<std::string> kUserActions = {"click", "move", "press", "release", "drag",
                                            "wheel", "type", "key",   "wait",    "screenshot"};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The error_code overload does not throw: a path that cannot be examined counts as no file.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The folder of the file this library was loaded from, or empty.
fs::path LibraryFolder() {
    Win32::HMODULE module = nullptr;
    // Its address lies inside this library, which is how the module is found. The reference count
    // stays unchanged, so there is no handle to release.
    static const char anchor = 0;
    if (!Win32::GetModuleHandleExA(
            Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount, &anchor,
            &module)) {
        return {};
    }
    char name[4096] = {};
    const Win32::DWORD length = Win32::GetModuleFileNameA(module, name, sizeof name);
    // A length equal to the buffer size means the name was cut off, and a cut path is not used.
    if (length == 0 || length >= sizeof name) return {};
    return fs::path(name).parent_path();
}

// Numbers renderers from 1. The counter is atomic, so renderers made on different threads still
// get different numbers.
std::int32_t NextSource() {
    static std::atomic<std::int32_t> counter{0};
    return ++counter;
}

}  // namespace

LiveFlashRenderer::LiveFlashRenderer() : LiveFlashRenderer(Options{}) {}

LiveFlashRenderer::LiveFlashRenderer(Options options)
    : HostObject(TolvWorkFlow::kFlashRendererType, TolvWorkFlow::kFlashRendererInterface, Ownership::kMade),
      options_(std::move(options)),
      source_(NextSource()) {}

// Closed explicitly because the channel is shared: letting go of this reference alone need not end
// it.
LiveFlashRenderer::~LiveFlashRenderer() {
    if (channel_) channel_->Close();
}

std::string LiveFlashRenderer::FindNode() {
    const std::string configured = Env("TOLV_NODE");
    if (!configured.empty()) return configured;
    for (const char* name : {"node", "nodejs"}) {
        std::string found = TolvPlatform::FindProgramOnPath(name);
        if (!found.empty()) return found;
    }
    return {};
}

std::string LiveFlashRenderer::FindDriver() {
    std::vector<fs::path> candidates;
    // A folder the user names is the player or an error, never a reason to
    // play another one.
    const std::string configured = Env("TOLV_FLASH_PLAYER_DIR");
    // Returned without looking at the disk; StartedChannel checks the file and names the missing
    // path in its error.
    if (!configured.empty()) return (fs::path(configured) / "driver.mjs").string();
    // Found from this library's own file, so a moved tree keeps working:
    // beside it in a build tree, in its tolv/ folder once installed.
    const fs::path library = LibraryFolder();
    if (!library.empty()) {
        candidates.push_back(library / "flash_player" / "driver.mjs");
        candidates.push_back(library / "tolv" / "flash_player" / "driver.mjs");
    }
    for (const auto& candidate : candidates) {
        if (IsFile(candidate)) return candidate.string();
    }
    return {};
}

// A path from TOLV_FLASH_BRIDGE is returned even when no such file exists, so that Show can name
// it; the folders around the library are searched only when it is unset or empty.
std::string LiveFlashRenderer::FindBridge() {
    const std::string configured = Env("TOLV_FLASH_BRIDGE");
    if (!configured.empty()) return configured;
    const fs::path library = LibraryFolder();
    if (library.empty()) return {};
    for (const fs::path& candidate : {library / "flash_bridge.swf", library / "flash_player" / "flash_bridge.swf",
                                      library / "tolv" / "flash_player" / "flash_bridge.swf"}) {
        if (IsFile(candidate)) return candidate.string();
    }
    return {};
}

// Answers false so that callers can return its result directly. The caller must not hold
// errorMutex_, which is not recursive; printing happens after the lock is released.
bool LiveFlashRenderer::Fail(const std::string& message) {
    {
        std::lock_guard<std::mutex> hold(errorMutex_);
        SetLastError(message);
    }
    if (!options_.quiet) std::fprintf(stderr, "flash player: %s\n", OneLine(message).c_str());
    return false;
}

// The shared pointer keeps the channel object in being while the caller uses it, even once
// channel_ has been replaced.
std::shared_ptr<PlayerChannel> LiveFlashRenderer::LiveChannel() {
    return channel_ && channel_->Alive() ? channel_ : nullptr;
}

// ---- IWorkFlowObject ------------------------------------------------------

bool LiveFlashRenderer::GetLastError(String& out) {
    std::lock_guard<std::mutex> hold(errorMutex_);
    return HostObject::GetLastError(out);
}

// ---- IFlashRenderer -------------------------------------------------------

std::shared_ptr<PlayerChannel> LiveFlashRenderer::StartedChannel() {
    // Null means that the reason has already gone through Fail, so callers only have to answer
    // false.
    auto channel = LiveChannel();
    if (channel) return channel;
    const std::string node = options_.nodePath.empty() ? FindNode() : options_.nodePath;
    if (node.empty()) {
        Fail("Node.js was not found: install nodejs or set TOLV_NODE");
        return nullptr;
    }
    const std::string driver = options_.driverPath.empty() ? FindDriver() : options_.driverPath;
    if (driver.empty() || !IsFile(driver)) {
        Fail("the player program driver.mjs was not found" +
             (driver.empty() ? std::string("; set TOLV_FLASH_PLAYER_DIR") : ": " + driver));
        return nullptr;
    }
    if (channel_) channel_->Close();
    std::string error;
    // A failed start leaves channel_ null, so the next call tries again from the beginning.
    channel_ = PlayerChannel::Start(node, driver, error);
    if (!channel_) {
        Fail("cannot start the Flash player: " + error);
        return nullptr;
    }
    // Listener and callback are kept in members as well, so those set before the first start, or
    // before a restart, reach the new channel here.
    channel_->SetListener(listener_, source_);
    channel_->SetClosedCallback(closedCallback_);
    return channel_;
}

bool LiveFlashRenderer::Prepare() {
    auto channel = StartedChannel();
    if (!channel) return false;
    json request{{"op", "prepare"}};
    // A negative setting leaves the field out of the request; 1 sends true, 0 or anything above 1
    // sends false.
    if (options_.headless >= 0) request["headless"] = options_.headless == 1;
    // With the bridge, the player's page starts the player too, and Show
    // only has the movie to load.
    const std::string bridge = options_.bridgePath.empty() ? FindBridge() : options_.bridgePath;
    // Unlike in Show, a missing bridge is no failure here: the request goes out without it.
    if (!bridge.empty() && IsFile(bridge)) request["bridge"] = bridge;
    std::string error;
    // Unwaited: a failure here is Show's to report (it starts afresh).
    return channel->Send(request, "prepare", error);
}

void LiveFlashRenderer::SetTitle(const std::string& title) { options_.title = title; }

// Movie and bridge are checked before StartedChannel, so a missing file is reported without
// starting a player for it.
bool LiveFlashRenderer::Show() {
    if (moviePath_.empty()) return Fail("no movie to show (LoadMovie first)");
    if (!IsFile(moviePath_)) return Fail(moviePath_ + ": no such movie file");
    const std::string bridge = options_.bridgePath.empty() ? FindBridge() : options_.bridgePath;
    if (bridge.empty() || !IsFile(bridge)) {
        return Fail("the bridge movie flash_bridge.swf was not found" +
                    (bridge.empty() ? std::string(" beside the library; set TOLV_FLASH_BRIDGE") : ": " + bridge));
    }
    auto channel = StartedChannel();
    if (!channel) return false;
    json request{{"op", "open"}, {"movie", moviePath_}, {"bridge", bridge}};
    if (options_.headless >= 0) request["headless"] = options_.headless == 1;
    // The default dump of nlohmann-json throws on bytes that are not UTF-8, so the title goes
    // through a replacing dump and back before it enters the request.
    if (!options_.title.empty()) {
        // A title is shown, not kept: bytes that are not UTF-8 become U+FFFD.
        request["title"] = json::parse(json(options_.title).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Variables fetched from the movie shown before must not answer for this one.
    NoteWrite(channel);
    PlayerChannel::Answer answer;
    const bool answered = channel->Call(request, options_.showTimeoutMs, answer);
    channel->TakeFailure();  // of the movie shown before: this one starts afresh
    if (!answered || !answer.ok) {
        return Fail("cannot show " + moviePath_ + ": " + answer.error);
    }
    lastShowReport_ = answer.result.dump();
    channel->SetShown(true);
    return true;
}

bool LiveFlashRenderer::Hide() { return false; }

bool LiveFlashRenderer::Reset() {
    moviePath_.clear();
    return true;
}

// The path is kept even when the answer is false, so Show can name it in its error. Nothing
// reaches the player until then.
bool LiveFlashRenderer::LoadMovie(const String& path) {
    moviePath_ = path.text;
    return IsFile(moviePath_);
}

bool LiveFlashRenderer::Play() { return !moviePath_.empty(); }

bool LiveFlashRenderer::Stop() { return false; }

// Sends one named operation and waits for the answer. A null value leaves that field out. A result
// that is not text gives the empty text and sets isNull, which is written only when result is
// wanted too.
bool LiveFlashRenderer::Request(const std::string& op, const std::string& name, const std::string* value,
                                std::string* result, bool* isNull) {
    auto channel = LiveChannel();
    if (!channel) return Fail(op + " " + name + ": the Flash player is not showing a movie");
    json request{{"op", op}, {"name", name}};
    if (value) request["value"] = *value;
    PlayerChannel::Answer answer;
    const bool answered = channel->Call(request, options_.requestTimeoutMs, answer);
    // A request sent earlier without waiting failed: this is the first
    // call that can tell.
    const std::string earlier = channel->TakeFailure();
    if (!answered || !answer.ok) return Fail(op + " " + name + ": " + answer.error);
    if (result) {
        const bool null = !answer.result.is_string();
        if (isNull) *isNull = null;
        *result = null ? std::string() : answer.result.get<std::string>();
    }
    // The result has been filled in by now, although the answer is false because of the earlier
    // request.
    if (!earlier.empty()) return Fail(earlier);
    return true;
}

// To be called before sending anything that may change the movie's variables. The number it
// returns lets a fetch under way find out afterwards that a write has overtaken it.
std::uint64_t LiveFlashRenderer::NoteWrite(const std::shared_ptr<PlayerChannel>& channel) {
    std::lock_guard<std::mutex> hold(snapshotMutex_);
    ++writes_;
    // With 7 commands counted here, FromSnapshot refuses to fetch everything while the count is 7
    // and may do so from 8 on.
    commandsAtWrite_ = channel ? channel->Commands() : 0;
    snapshotValid_ = false;
    // Let go of a fetch at once: clearing would wipe its whole bucket array
    // again on every later write.
    if (!snapshot_.empty()) std::unordered_map<std::string, std::string>().swap(snapshot_);
    return writes_;
}

// True means only that the request was sent; whether the player could carry it out is learned by a
// later call.
bool LiveFlashRenderer::SetVariable(const String& name, const String& value) {
    auto channel = LiveChannel();
    // Noted before the send, so that a fetch already under way cannot be stored as the snapshot
    // once the new value is on its way.
    NoteWrite(channel);
    const std::string variable = name.text;
    if (!channel) return Fail("set " + variable + ": the Flash player is not showing a movie");
    std::string error;
    if (!channel->SendSet(variable, value.text, error)) {
        return Fail("set " + variable + ": " + error);
    }
    return true;
}

namespace {

// Root variable names of a version-5 movie compare without regard to case.
std::string Folded(std::string name) {
    // Folds ASCII letters only, whatever the locale: "Score" and "SCORE" both become "score",
    // while the bytes of other UTF-8 characters stay as they are.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// One part of a form-encoded text: '+' is a space, %XX a byte; a '%' not
// followed by two hex digits stands for itself.
std::string FormDecoded(const char* begin, const char* end) {
    std::string out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (const char* p = begin; p < end; ++p) {
        if (*p == '+') {
            out += ' ';
        } else if (*p == '%' && end - p > 2 && HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The length test before it keeps both
            // digits inside this part, so a "%4" at the end stays as it is.
            out += static_cast<char>(HexDigit(p[1]) * 16 + HexDigit(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

// The variables of a form-encoded text (name=value&...), by folded name;
// of a name given twice, the first.
void AddFormVariables(const std::string& form, std::unordered_map<std::string, std::string>& out) {
    // "a=1&&B&a=2" gives a = "1" and b = "": the empty part is skipped, a name without '=' gets
    // the empty text, and emplace leaves the first a alone.
    const char* p = form.data();
    const char* const end = p + form.size();
    while (p < end) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
        if (amp == nullptr) amp = end;
        if (amp > p) {
            const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(amp - p)));
            const char* nameEnd = eq != nullptr ? eq : amp;
            // Decoding follows the splitting, so %26 and %3D inside a part become '&' and '='
            // without cutting it.
            out.emplace(Folded(FormDecoded(p, nameEnd)), eq != nullptr ? FormDecoded(eq + 1, amp) : std::string());
        }
        p = amp + 1;
    }
}

}  // namespace

// False means that the caller has to ask for this variable by itself, not that it does not exist.
// The lock is held for the lookup and for storing, but not during the fetch, which may last as
// long as the request timeout while writers need the lock.
bool LiveFlashRenderer::FromSnapshot(const std::shared_ptr<PlayerChannel>& channel, const std::string& name,
                                     std::string& out) {
    if (name.find('.') != std::string::npos) return false;  // a nested clip's variable
    std::uint64_t generation;
    // Read before the fetch: a command that arrives during it makes the counts differ, so the next
    // read does not rely on this snapshot.
    std::uint64_t commands = channel->Commands();
    {
        std::lock_guard<std::mutex> hold(snapshotMutex_);
        // A command since the fetch may have come with changed variables, so the snapshot serves
        // only while the count is the same.
        if (snapshotValid_ && snapshotCommands_ == commands) {
            auto found = snapshot_.find(Folded(name));
            if (found == snapshot_.end()) return false;
            out = found->second;
            return true;
        }
        // Only reads that follow a command from the movie (a read-back
        // after its notice) fetch everything at once.
        if (snapshotUnavailable_ || commands <= commandsAtWrite_) return false;
        generation = writes_;
    }
    PlayerChannel::Answer answer;
    const bool answered = channel->Call(json{{"op", "getAll"}}, options_.requestTimeoutMs, answer);
    std::string earlier = channel->TakeFailure();
    // Only recorded as the last error; the read itself goes on and can still answer true.
    if (!earlier.empty()) Fail(earlier);
    // No answer says nothing about what the player supports, so snapshotUnavailable_ stays unset
    // and a later read may try again.
    if (!answered) return false;
    std::unordered_map<std::string, std::string> fetched;
    const json& list = answer.result;
    if (answer.ok && list.is_string()) {
        // One form-encoded text: as the player's encoder wrote it.
        AddFormVariables(list.get_ref<const std::string&>(), fetched);
    } else if (answer.ok && list.is_array() && list.size() % 2 == 0) {
        // Names and values alternate: ["a","1","b","2"] holds two variables. A pair that is not
        // all text is left out, so reading that name takes a request of its own.
        fetched.reserve(list.size() / 2);
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            if (!list[i].is_string() || !list[i + 1].is_string()) continue;
            fetched.emplace(Folded(list[i].get<std::string>()), list[i + 1].get<std::string>());
        }
    } else {
        std::lock_guard<std::mutex> hold(snapshotMutex_);
        snapshotUnavailable_ = true;  // an older player: one request per read
        return false;
    }
    std::lock_guard<std::mutex> hold(snapshotMutex_);
    if (writes_ != generation) return false;  // written meanwhile: this fetch is stale
    snapshot_.swap(fetched);
    snapshotValid_ = true;
    snapshotCommands_ = commands;
    auto found = snapshot_.find(Folded(name));
    // The snapshot stays in place even so, as it can still serve other names.
    if (found == snapshot_.end()) return false;
    out = found->second;
    return true;
}

bool LiveFlashRenderer::GetVariable(const String& name, String& out) {
    std::string value;
    bool ok = true;
    auto channel = LiveChannel();
    if (!channel || !FromSnapshot(channel, name.text, value)) {
        bool isNull = true;
        // A null result is not told apart here: it reads as the empty text with the answer true.
        ok = Request("get", name.text, nullptr, &value, &isNull);
    }
    out = value.c_str();
    return ok;
}

bool LiveFlashRenderer::CallExternalEntry(const String& name) {
    auto channel = LiveChannel();
    // KeepFetched compares this number with the current one to see whether another write came
    // before the answer was stored.
    const std::uint64_t writes = NoteWrite(channel);
    const std::string entry = name.text;
    if (!channel) return Fail("entry " + entry + ": the Flash player is not showing a movie");
    PlayerChannel::Answer answer;
    const bool answered = channel->Call(json{{"op", "entry"}, {"name", entry}}, options_.requestTimeoutMs, answer);
    // A request sent earlier without waiting failed: this is the first
    // call that can tell.
    const std::string earlier = channel->TakeFailure();
    if (!answered || !answer.ok) return Fail("entry " + entry + ": " + answer.error);
    if (!earlier.empty()) return Fail(earlier);
    const json& result = answer.result;
    auto variables = result.is_object() ? result.find("variables") : result.end();
    // An answer without variables is still a success; later reads then fetch for themselves.
    if (result.is_object() && variables != result.end() && variables->is_string()) {
        KeepFetched(variables->get_ref<const std::string&>(), answer.commands, writes);
    }
    return true;
}

// commands is the count that came with the answer, not the channel's present one. If the write was
// noted at 7 and the answer says 8, the variables are kept; once the channel counts 9,
// FromSnapshot no longer uses them.
void LiveFlashRenderer::KeepFetched(const std::string& form, std::uint64_t commands, std::uint64_t writes) {
    std::unordered_map<std::string, std::string> fetched;
    AddFormVariables(form, fetched);
    std::lock_guard<std::mutex> hold(snapshotMutex_);
    // Only what the movie left after a command of its own stands for its
    // variables, and only until the next write.
    if (writes_ != writes || commands <= commandsAtWrite_) return;
    snapshot_.swap(fetched);
    snapshotValid_ = true;
    snapshotCommands_ = commands;
}

// The listener is stored as a plain pointer and not deleted here, so it must stay valid until it
// is replaced.
bool LiveFlashRenderer::SetEventListener(IFlashEventListener* listener) {
    listener_ = listener;
    if (channel_) channel_->SetListener(listener, source_);
    return true;
}

bool LiveFlashRenderer::PutVariable(const String& name, const String& value) { return SetVariable(name, value); }

// ---- Extras -----------------------------------------------------------------

void LiveFlashRenderer::SetClosedCallback(std::function<void(const std::string&)> callback) {
    // Copied first and moved afterwards: the member needs its own copy for channels started later.
    closedCallback_ = callback;
    if (channel_) channel_->SetClosedCallback(std::move(callback));
}

bool LiveFlashRenderer::IsShowing() { return channel_ && channel_->Shown(); }

// Checking op against kUserActions keeps internal operations such as "open" or "getAll" from being
// sent this way. Failures of the action go to errorOut, which may be null; the last error changes
// only when an earlier unwaited request failed.
bool LiveFlashRenderer::PerformAction(const std::string& actionJson, std::string* errorOut) {
    std::string ignored;
    std::string& error = errorOut != nullptr ? *errorOut : ignored;
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // is refused by the next test.
    json action = json::parse(actionJson, nullptr, false);
    if (!action.is_object() || !action.contains("op") || !action["op"].is_string()) {
        error = "an action is a JSON object with an \"op\"";
        return false;
    }
    const std::string op = action["op"];
    if (!kUserActions.count(op)) {
        error = "unknown action \"" + op + "\"";
        return false;
    }
    auto channel = LiveChannel();
    if (!channel) {
        error = "the Flash player is not showing a movie";
        return false;
    }
    int timeout = options_.requestTimeoutMs;
    if (op == "wait" && action.contains("ms") && action["ms"].is_number()) {
        // Checked before it is added: a huge or negative wait would overflow the timeout.
        const double ms = action["ms"].get<double>();
        if (!(ms >= 0 && ms <= 600000)) {
            error = "a wait of " + action["ms"].dump() + " ms is outside 0 to 600000 ms";
            return false;
        }
        // The wait comes on top of the usual allowance: with a request timeout of 5000, a wait of
        // 1500.7 ms makes it 6500, the fraction being dropped.
        timeout += static_cast<int>(ms);
    }
    NoteWrite(channel);  // the user's action may change what the movie holds
    PlayerChannel::Answer answer;
    const bool answered = channel->Call(action, timeout, answer);
    const std::string earlier = channel->TakeFailure();
    if (!answered || !answer.ok) {
        error = op + ": " + answer.error;
        return false;
    }
    if (!earlier.empty()) {
        // The action itself succeeded; the false answer is about the earlier request.
        error = earlier;
        Fail(earlier);
        return false;
    }
    return true;
}

// The player's result for the last successful Show, as JSON text; a failed Show leaves the
// previous report in place.
std::string LiveFlashRenderer::LastShowReport() { return lastShowReport_; }

}  // namespace TolvHost
