// Checks of the configuration exchange with a scripted renderer playing the
// movie's part: what Configure sends, the read-back, Cancel and refusals.
#include <cstring>

#include "registry/work_flow_factory.h"
#include "validator/checks.h"
#include "validator/checks_support.h"

namespace TolvValidate {

using TolvWorkFlow::String;

namespace {

// Plays the movie's side of a node's configuration exchange and judges both ends of it. A check
// loads a random configuration into a node, lets Configure make the scripted renderer, changes
// that renderer's variables or hooks, and sends the Button and Notice events a movie would send.
// It then compares what the listener was told (true for an acceptance, false for a cancellation)
// and what the node saves with what went in. The renderer exists only after Configure has run, so
// scripting it has to come after that call.
constexpr const char* kMoviePath = "$TEMP/Brimvale/Config.swf";
// The messages passed to Abandon spell this limit out as "5 s", so the two have to change
// together.
constexpr int kDeadlineMs = 5000;

// One host world, listener and node for a single exchange. A failed node is left uninitialised
// rather than reported here, so users test node themselves or go through Open, which does.
struct ConfigureFixture {
    ConfigureFixture(Check& t, TolvWorkFlow::IFactoryObjectCreator* creator)
        : world(t.Log()), listener(world), node(t, world, creator) {
        if (node) node.Initialize(&world.Context());
    }
    // The configuration renderer, once Configure has made it.
    ScriptedRenderer* Renderer() {
        // Takes the first renderer made, which is enough because a node is expected to keep using
        // the same one; CheckConfigureCallOrder verifies that a second Configure makes no other.
        std::vector<ScriptedRenderer*> made = world.MadeRenderers();
        return made.empty() ? nullptr : made.front();
    }
    // Loads c into the node and opens its configuration: the renderer
    // Configure made, or null (the check then has failed or cannot go on).
    ScriptedRenderer* Open(Check& t, const Configuration& c) {
        // Load has to come before Configure, since Configure fills the movie from what the node
        // holds at that moment.
        if (!node || !node.Load(c)) return nullptr;
        // The answer of Configure is not looked at here; only the missing renderer counts as a
        // failure. CheckConfigureCallOrder is where the answer itself is checked.
        node.Configure(&listener);
        ScriptedRenderer* renderer = Renderer();
        t.Expect(renderer != nullptr, "Configure made no configuration renderer");
        return renderer;
    }
    // The order of these members matters: listener and node are built from world, so world is
    // constructed first and, as members are destroyed in reverse, outlives both of them.
    HostWorld world;
    RecordingConfigureListener listener;
    Node node;
};

// pairs < 0: a random few (0 to 7).
Configuration RandomConfiguration(Check& t, int pairs = -1) {
    Configuration c;
    // The lower bound is 1 here but 0 for entry names and values, because a read-back with an
    // empty instance name is meant to be refused and would spoil the checks that expect
    // acceptance.
    c.instanceName = RandomText(t, 1, 30);
    // The number of pairs is drawn once, when the loop starts, and then counted down. Each turn
    // adds one element to all four lists, so they stay equally long, which Flat relies on when it
    // indexes them together.
    for (int i = pairs < 0 ? t.Uniform(0, 7) : pairs; i > 0; --i) {
        c.names.push_back(RandomText(t, 0, 20));
        c.nameFlags.push_back(t.Uniform(0, 1));
        c.values.push_back(RandomText(t, 0, 20));
        c.valueFlags.push_back(t.Uniform(0, 1));
    }
    return c;
}

// The flat variables the node fills the movie with for c.
std::map<std::string, std::string> Flat(const Configuration& c) {
    // Gives 2 + 4n variables for n entries. Two entries give ten: InstanceName, NumEntries "2",
    // and the four Current... names ending in 0 and again in 1. Numbers are stored as decimal text
    // because the renderer's variables are compared as strings.
    std::map<std::string, std::string> v;
    v["InstanceName"] = c.instanceName;
    v["NumEntries"] = std::to_string(c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        const std::string n = std::to_string(i);
        v["CurrentVars" + n] = c.names[i];
        v["CurrentVarsFlags" + n] = std::to_string(c.nameFlags[i]);
        v["CurrentValues" + n] = c.values[i];
        v["CurrentValuesFlags" + n] = std::to_string(c.valueFlags[i]);
    }
    return v;
}

// Presses Configure in the movie: the node asks for "PrepareVars", and the
// movie answers "Notice"/"PrepareVars" from within that call (reentrant)
// or after it returned.
void PressConfigure(ScriptedRenderer& renderer, bool reentrant) {
    bool asked = false;
    // Other entries the node calls are ignored, so only a request for "PrepareVars" produces an
    // answer.
    renderer.onCallExternalEntry = [&](const std::string& name) {
        if (name != "PrepareVars") return;
        asked = true;
        if (reentrant) renderer.SendEvent("Notice", "PrepareVars");
    };
    renderer.SendEvent("Button", "Configure");
    // The hook refers to asked and the parameters of this call, which end with it, so it must be
    // removed before returning or a later Configure would run it on dead references.
    renderer.onCallExternalEntry = nullptr;
    // Without a request there is no answer, so a node that never asks shows up in the checks as a
    // listener that was told nothing.
    if (asked && !reentrant) renderer.SendEvent("Notice", "PrepareVars");
}

}  // namespace

void CheckConfigureCallOrder(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    ConfigureFixture f(t, creator);
    if (!f.node || !f.node.Load(RandomConfiguration(t))) return;
    // Remembers where the log stands now, so that the calls made by Initialize and Load are left
    // out of the steps below.
    const std::size_t mark = f.world.log.Entries().size();
    if (!t.Expect(f.node.Configure(&f.listener), "Configure answers false although Show answered true")) return;
    ScriptedRenderer* renderer = f.Renderer();
    if (!t.Expect(renderer != nullptr, "Configure made no configuration renderer")) return;
    std::vector<MemoryFileSystem*> files = f.world.MadeFileSystems();
    if (!t.Expect(!files.empty(), "Configure made no file system")) return;

    // The calls on the two made objects, in order, with SetVariable runs
    // folded into one step.
    std::vector<std::string> steps;
    // Both texts are kept as the log writes them, quotes included, so that they can be compared
    // directly with each other further down.
    std::string expanded;
    std::string loaded;
    const std::vector<CallEntry> calls = f.world.log.Entries();
    for (std::size_t i = mark; i < calls.size(); ++i) {
        const CallEntry& c = calls[i];
        if (c.object == files.front()->Name()) {
            if (c.operation == "ExpandPath") {
                // Keeps what follows the first space of the logged answer. If there is no space,
                // find gives npos, npos + 1 wraps to 0, and the whole answer is kept.
                expanded = c.answer.substr(c.answer.find(' ') + 1);
                steps.push_back("ExpandPath(" + c.arguments + ")");
            } else if (c.operation == "WriteBuffer") {
                // Only the first argument, the path, is kept; the rest is cut at the first comma
                // so that the step can be compared with a fixed text.
                steps.push_back("WriteBuffer(" + c.arguments.substr(0, c.arguments.find(',')) + ")");
            }
        } else if (c.object == renderer->Name()) {
            // Interface queries are bookkeeping whose number and place are not prescribed, so they
            // neither become a step nor break a run of SetVariable calls.
            if (c.operation == "GetInterface") continue;
            if (c.operation == "SetVariable") {
                // Adds a step only when the last one is not already a SetVariable run. Three calls
                // in a row give one step, but a Show in the middle of them gives two, and the
                // comparison with the expected list then fails.
                if (steps.empty() || steps.back() != "SetVariable...") steps.push_back("SetVariable...");
                continue;
            }
            if (c.operation == "LoadMovie") loaded = c.arguments;
            steps.push_back(c.operation + (c.operation == "CallExternalEntry" ? "(" + c.arguments + ")" : ""));
        }
    }
    // The file's and the renderer's steps are judged apart, so that how they interleave is left
    // open except for the one rule tested with firstRenderer and lastFile.
    std::vector<std::string> fileSteps, rendererSteps;
    for (const std::string& s : steps) {
        (s.compare(0, 6, "Expand") == 0 || s.compare(0, 5, "Write") == 0 ? fileSteps : rendererSteps).push_back(s);
    }
    // The whole list has to match, so an extra, missing or moved call fails. One SetVariable step
    // is expected even for a configuration without entries, since InstanceName and NumEntries are
    // still set.
    const std::vector<std::string> expectedRenderer = {"Reset",
                                                       "LoadMovie",
                                                       "Play",
                                                       "SetEventListener",
                                                       "Show",
                                                       "SetVariable...",
                                                       "CallExternalEntry(\"PopulateVars\")"};
    t.Expect(rendererSteps == expectedRenderer,
             "the configuration renderer received " + Joined(rendererSteps) + ", expected " + Joined(expectedRenderer));
    const std::string quotedPath = Quoted(kMoviePath);
    // Both flags turn true if a matching step occurs anywhere among the file steps; the order is
    // not judged here.
    bool wrote = false, expandedFirst = false;
    for (const std::string& s : fileSteps) {
        wrote = wrote || s == "WriteBuffer(" + quotedPath + ")";
        expandedFirst = expandedFirst || s == "ExpandPath(" + quotedPath + ")";
    }
    t.Expect(wrote, "the movie was not written to " + quotedPath + ": " + Joined(fileSteps));
    t.Expect(expandedFirst, "the movie path " + quotedPath + " was not expanded: " + Joined(fileSteps));
    t.Expect(loaded == expanded, "LoadMovie received " + loaded + ", the expanded path is " + expanded);
    // Everything is sent before the movie is opened on screen, so the order
    // of the steps also says that the file came first.
    std::size_t firstRenderer = steps.size(), lastFile = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool isFile = steps[i].compare(0, 6, "Expand") == 0 || steps[i].compare(0, 5, "Write") == 0;
        if (isFile) lastFile = i;
        if (!isFile && firstRenderer == steps.size() && steps[i] == "LoadMovie") firstRenderer = i;
    }
    t.Expect(lastFile < firstRenderer, "the movie file was written after LoadMovie: " + Joined(steps));

    // The bytes written are the module's movie resource and one zero byte.
    Win32::HMODULE module = TolvWorkFlow::WorkFlowFactory::GetSharedLibrary(String(kBrimvaleType));
    Win32::HRSRC found = Win32::FindResourceA(module, "#3014", "GUI_INFO");
    // Strips the first and last character, the quotes of the logged path, as byteFiles is keyed by
    // the bare path. A path that was not written gives an empty file, which the size comparison
    // below refuses.
    const std::vector<unsigned char>& file =
        f.world.byteFiles[expanded.size() >= 2 ? expanded.substr(1, expanded.size() - 2) : expanded];
    if (found != nullptr) {
        const auto* data = static_cast<const unsigned char*>(Win32::LockResource(Win32::LoadResource(module, found)));
        const std::size_t size = Win32::SizeofResource(module, found);
        // The size is compared first, so memcmp and back run only on a file of the right length. A
        // resource of 1000 bytes has to give a file of 1001.
        t.Expect(file.size() == size + 1 && std::memcmp(file.data(), data, size) == 0 && file.back() == 0,
                 "the movie file holds " + std::to_string(file.size()) + " bytes, not the " + std::to_string(size) +
                     " bytes of the resource and a zero byte");
    }

    // Configure answers what Show answered.
    renderer->showAnswer = false;
    t.Expect(!f.node.Configure(&f.listener), "Configure answers true although Show answered false");
    t.Expect(f.world.MadeRenderers().size() == 1 && f.world.MadeFileSystems().size() == 1,
             "a second Configure made another file system or renderer");
}

void CheckConfigureFillAndReadBack(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    constexpr int kConfigurations = 40;
    // The first rounds take each size class a user has: none, one, a few,
    // more than the movie's list shows at once (15 rows), thousands.
    const int sizes[] = {0, 1, t.Uniform(2, 5), t.Uniform(16, 40), t.Uniform(2000, 3000)};
    // Stops after the first failed round, as later rounds would mostly repeat the same finding.
    for (int round = 0; round < kConfigurations && !t.Failed(); ++round) {
        // A new fixture each round leaves the listener with only this round's outcomes, which is
        // why exactly one can be expected below.
        ConfigureFixture f(t, creator);
        const Configuration c = RandomConfiguration(t, round < 5 ? sizes[round] : -1);
        ScriptedRenderer* renderer = f.Open(t, c);
        if (renderer == nullptr) return;
        const auto expected = Flat(c);
        // Comparing the whole maps also catches variables that should not be there. The loop
        // inside runs only after a mismatch, to find one difference worth naming.
        if (renderer->variables != expected) {
            std::string first;
            for (const auto& [name, value] : expected) {
                auto got = renderer->variables.find(name);
                if (got == renderer->variables.end()) {
                    first = Quoted(name) + " was not set";
                    break;
                }
                if (got->second != value) {
                    first = Quoted(name) + " is " + Quoted(got->second) + ", expected " + Quoted(value);
                    break;
                }
            }
            // Every expected variable was found with its value, so the mismatch can only come from
            // additional ones.
            if (first.empty()) first = "variables beyond the configuration's were set";
            t.Fail("configuration " + std::to_string(round + 1) + " (" + c.Describe() +
                   ") filled the movie wrongly: " + first);
            return;
        }
        // The movie hands back what it was given; the user changed nothing.
        PressConfigure(*renderer, round % 2 == 1);
        const std::vector<bool> outcomes = f.listener.Outcomes();
        // Equal only to a single true, so a cancellation, silence and a repeated acceptance all
        // fail.
        t.Expect(outcomes == std::vector<bool>{true}, "configuration " + std::to_string(round + 1) +
                                                          ": the listener was told " + std::to_string(outcomes.size()) +
                                                          " outcomes, expected one acceptance");
        Configuration back;
        // The configuration is fetched from the node, not from the movie's variables, so this
        // shows what the node really took over.
        if (!f.node.Saved(back)) return;
        t.Expect(back == c, "configuration " + std::to_string(round + 1) + " read back as " + back.Describe() +
                                ", filled in as " + c.Describe());
    }
}

void CheckConfigureCancel(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    ConfigureFixture f(t, creator);
    const Configuration c = RandomConfiguration(t);
    // Cancel before any Configure tells nobody and changes nothing.
    ScriptedRenderer* renderer = f.Open(t, c);
    if (renderer == nullptr) return;
    // The edit exists only in the movie. If Cancel made the node read the movie, the saved
    // configuration would carry this name and the last comparison would fail.
    renderer->variables["InstanceName"] = "edited but cancelled";
    renderer->SendEvent("Button", "Cancel");
    t.Expect(f.listener.Outcomes() == std::vector<bool>{false}, "after Cancel the listener was told " +
                                                                    std::to_string(f.listener.Outcomes().size()) +
                                                                    " outcomes, expected one cancellation");
    // Near misses of the real commands: other letter case, a trailing space, an unknown argument,
    // an empty one. They follow the one genuine Cancel, so the number of outcomes has to stay at
    // 1.
    for (const auto& [command, argument] : std::vector<std::pair<std::string, std::string>>{
             {"button", "cancel"}, {"Button", "Cancel "}, {"Notice", "Other"}, {"FSCommand", ""}}) {
        renderer->SendEvent(command, argument);
    }
    t.Expect(f.listener.Outcomes().size() == 1, "commands other than the movie's were answered");
    Configuration back;
    if (!f.node.Saved(back)) return;
    t.Expect(back == c, "a cancelled configuration changed the node to " + back.Describe());
}

void CheckConfigureEmptyNameRefused(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    ConfigureFixture f(t, creator);
    Configuration c = RandomConfiguration(t);
    ScriptedRenderer* renderer = f.Open(t, c);
    if (renderer == nullptr) return;
    // The entries are changed along with the name, so a node that takes over part of the read-back
    // before it notices the empty name is found out by the comparison with c.
    renderer->variables["InstanceName"] = "";
    renderer->variables["NumEntries"] = "1";
    renderer->variables["CurrentVars0"] = "edited";
    PressConfigure(*renderer, false);
    // A refusal is expected to tell the listener nothing at all, not even a cancellation, because
    // the configuration stays open for the user to correct.
    t.Expect(f.listener.Outcomes().empty(), "a read-back with an empty instance name was accepted");
    Configuration back;
    if (!f.node.Saved(back)) return;
    t.Expect(back == c,
             "a refused read-back changed the configuration to " + back.Describe() + ", it was " + c.Describe());
    // Cancel afterwards still reaches the listener.
    renderer->SendEvent("Button", "Cancel");
    t.Expect(f.listener.Outcomes() == std::vector<bool>{false}, "Cancel after a refused read-back was not told");
}

void CheckConfigureAbsurdCount(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    // 2147483647 is the largest signed 32-bit value, 99999999999 does not fit into 32 bits, and
    // 1000000000 fits but is far beyond what could be read in the time allowed.
    for (const char* count : {"2147483647", "99999999999", "1000000000"}) {
        ConfigureFixture f(t, creator);
        const Configuration c = RandomConfiguration(t);
        ScriptedRenderer* renderer = f.Open(t, c);
        if (renderer == nullptr) return;
        renderer->variables["NumEntries"] = count;
        // Counted from here, so that any variables read while the movie was being filled are not
        // charged to the read-back.
        const std::int64_t before = renderer->getVariableCalls;
        if (!FinishesWithin(kDeadlineMs, [&] { PressConfigure(*renderer, false); })) {
            t.Abandon(std::string("a read-back of NumEntries ") + count + " did not end within 5 s");
        }
        const std::int64_t reads = renderer->getVariableCalls - before;
        // The movie was filled with at most 7 entries, or 30 variables, so 1000 reads leave ample
        // room for a node that probes before refusing, yet stop one that follows the count.
        t.Expect(reads <= 1000, std::string("a read-back of NumEntries ") + count + " read " + std::to_string(reads) +
                                    " movie variables before giving up");
        // Silence and a cancellation both pass here; only a first outcome of true is an
        // acceptance.
        t.Expect(f.listener.Outcomes().empty() || !f.listener.Outcomes().front(),
                 std::string("a read-back of NumEntries ") + count + " was accepted");
        Configuration back;
        if (!f.node.Saved(back)) return;
        t.Expect(back == c, std::string("a refused read-back of NumEntries ") + count + " changed the configuration");
    }
}

void CheckConfigureEventsDuringFill(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    for (const char* moment : {"Show", "SetVariable"}) {
        ConfigureFixture f(t, creator);
        if (!f.node || !f.node.Load(RandomConfiguration(t))) return;
        // The renderer is made inside Configure; the script is attached as
        // soon as the context hands it out.
        bool sent = false;
        // Without a renderer nothing is attached and sent stays false, which the check after the
        // second Configure then reports.
        auto attach = [&] {
            ScriptedRenderer* renderer = f.Renderer();
            if (renderer == nullptr) return;
            // The renderer pointer is captured by value because it is local to attach, which has
            // returned by the time the hook runs; sent is shared by reference so that the check
            // can see it.
            auto cancel = [&sent, renderer] {
                if (sent) return;
                // Set before the event goes out, so that a hook triggered again from within
                // SendEvent, or by the next of many SetVariable calls, does not send a second
                // Cancel.
                sent = true;
                renderer->SendEvent("Button", "Cancel");
            };
            if (std::strcmp(moment, "Show") == 0) {
                renderer->onShow = cancel;
            } else {
                renderer->onSetVariable = [cancel](const std::string&) { cancel(); };
            }
        };
        // Configure once without events to make the renderer, then again
        // with the script in place: the second fill is the one observed.
        f.node.Configure(&f.listener);
        // A listener of its own for the second Configure: a Cancel delivered to the listener of
        // the first call would leave this one without an outcome.
        RecordingConfigureListener second(f.world);
        attach();
        f.node.Configure(&second);
        t.Expect(sent, std::string("the scripted movie found no moment to send Cancel during ") + moment);
        t.Expect(second.Outcomes() == std::vector<bool>{false},
                 std::string("a Cancel sent during ") + moment + " reached the new listener " +
                     std::to_string(second.Outcomes().size()) + " times, expected once");
    }
}

void CheckConfigureReentrantReadBack(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    ConfigureFixture f(t, creator);
    const Configuration c = RandomConfiguration(t);
    // The node is opened with a different random configuration from c, so reading back c proves
    // that the values came from the movie and were not simply left in the node.
    ScriptedRenderer* renderer = f.Open(t, RandomConfiguration(t));
    if (renderer == nullptr) return;
    // Overwrites variables without removing any. If the node filled in 5 entries and c has 2,
    // those numbered 2 to 4 remain, and only NumEntries "2" keeps them out of the result.
    for (const auto& [name, value] : Flat(c)) renderer->variables[name] = value;
    if (!FinishesWithin(kDeadlineMs, [&] { PressConfigure(*renderer, true); })) {
        t.Abandon("a read-back from inside CallExternalEntry(\"PrepareVars\") did not end within 5 s");
    }
    t.Expect(f.listener.Outcomes() == std::vector<bool>{true}, "a read-back from inside CallExternalEntry was told " +
                                                                   std::to_string(f.listener.Outcomes().size()) +
                                                                   " times, expected one acceptance");
    Configuration back;
    if (!f.node.Saved(back)) return;
    t.Expect(back == c, "the read-back from inside CallExternalEntry took " + back.Describe() + ", the movie held " +
                            c.Describe());
}

void CheckConfigureMissingObjects(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    const Availability M = Availability::kMissing, N = Availability::kNoInterface, P = Availability::kPresent;
    // File system first, renderer second. Each pair lacks at least one usable object, so Configure
    // has to answer false in all five.
    const std::pair<Availability, Availability> cases[] = {{M, P}, {P, M}, {N, P}, {P, N}, {M, M}};
    for (const auto& [fileSystem, renderer] : cases) {
        HostWorld world(t.Log());
        // Set before the node exists, so that whenever the node asks for these objects it meets
        // the chosen availability.
        world.made[TolvWorkFlow::kFileSystemType] = fileSystem;
        world.made[TolvWorkFlow::kFlashRendererType] = renderer;
        RecordingConfigureListener listener(world);
        {
            Node node(t, world, creator);
            if (!node) return;
            node.Initialize(&world.Context());
            t.Expect(!node.Configure(&listener), "Configure answers true without a file system or renderer");
            t.Expect(!node.LastError().empty(), "a Configure without a file system or renderer is not reported");
            // This matters most where only the renderer is lacking: the file system is there, and
            // the node still must not leave a movie file behind that nobody will show.
            t.Expect(world.byteFiles.empty(), "a Configure that could not open the movie wrote a file");
        }
        for (const std::string& problem : world.Problems()) t.Fail("Configure without its objects: " + problem);
        t.Expect(world.Unreleased().empty(), "never given back: " + Joined(world.Unreleased()));
    }
}

}  // namespace TolvValidate
