// Checks of a node's life (Initialize against every host, Release at any
// time, the heap over many lives) and of its persistence.
#include <algorithm>

#include "platform/heap.h"
#include "validator/checks.h"
#include "validator/checks_support.h"

namespace TolvValidate {

using TolvWorkFlow::String;

namespace {

// Takes nodes through their lives in host worlds that are complete, partly missing or refusing,
// and judges them by their answers, their last error, the logged calls and the objects never given
// back. The lifecycle checks describe a host as a Setup, put it into a HostWorld with Apply before
// Initialize, and balance the objects once the node is gone. The persistence checks first save a
// new node to learn which entries its type keeps, then fill entries of that shape with random
// content and compare what comes back.
const char* AvailabilityName(Availability a) {
    switch (a) {
    case Availability::kPresent: return "present";
    case Availability::kMissing: return "missing";
    case Availability::kNoInterface: return "without interface";
    }
    // Reached only by a value outside the enumerators; it keeps the function returning valid text
    // for a message.
    return "?";
}

// Misuse of host objects the world saw, and made objects never given back.
void ExpectObjectsBalanced(Check& t, HostWorld& world, const std::string& when) {
    // Meant to be called when the node under test has ended, since objects a living node still
    // holds would be listed as never given back.
    for (const std::string& problem : world.Problems()) t.Fail(when + ": " + problem);
    const std::vector<std::string> left = world.Unreleased();
    if (!left.empty()) t.Fail(when + ": never given back: " + Joined(left));
}

// One host as a node meets it. With context false, Initialize is given null, and the four
// availabilities then matter neither to Describe nor to Complete.
struct Setup {
    bool context;
    Availability localDictionary, logger, globalDictionary, globalRenderer;
    std::string Describe() const {
        if (!context) return "no context";
        return std::string("local dictionary ") + AvailabilityName(localDictionary) + ", logger " +
               AvailabilityName(logger) + ", global dictionary " + AvailabilityName(globalDictionary) +
               ", global renderer " + AvailabilityName(globalRenderer);
    }
    // True only when nothing is lacking, which is the one situation where the last error has to be
    // empty after Initialize.
    bool Complete() const {
        return context && localDictionary == Availability::kPresent && logger == Availability::kPresent &&
               globalDictionary == Availability::kPresent && globalRenderer == Availability::kPresent;
    }
};

// Returns 82 setups: one without a context, and 3 * 3 * 3 * 3 = 81 with one, for three
// availabilities of four objects.
std::vector<Setup> EverySetup() {
    std::vector<Setup> setups;
    setups.push_back(
        Setup{false, Availability::kMissing, Availability::kMissing, Availability::kMissing, Availability::kMissing});
    const Availability all[] = {Availability::kPresent, Availability::kMissing, Availability::kNoInterface};
    for (Availability a : all)
        for (Availability b : all)
            for (Availability c : all)
                for (Availability d : all) setups.push_back(Setup{true, a, b, c, d});
    return setups;
}

// The dictionary type is set twice because a node uses two: one made for itself and one shared
// global. The logger is set only among the made objects and the renderer only among the globals,
// so what Configure would make is left alone.
void Apply(HostWorld& world, const Setup& s) {
    world.made[TolvWorkFlow::kDictionaryType] = s.localDictionary;
    world.made[TolvWorkFlow::kLoggerType] = s.logger;
    world.globals[TolvWorkFlow::kDictionaryType] = s.globalDictionary;
    world.globals[TolvWorkFlow::kFlashRendererType] = s.globalRenderer;
}

}  // namespace

void CheckLifecycleInitializeCombinations(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        for (const Setup& setup : EverySetup()) {
            HostWorld world(t.Log());
            // Has to come before Initialize, which is when the node asks the host for its objects.
            Apply(world, setup);
            const std::string when = type + " with " + setup.Describe();
            {
                Node node(t, world, creator);
                if (!node) return;
                // Initialize is expected to answer true even when everything is missing; what went
                // wrong is told only through the last error.
                t.Expect(node.Initialize(setup.context ? &world.Context() : nullptr),
                         when + ": Initialize answers false");
                const std::string error = node.LastError();
                if (setup.Complete()) {
                    t.Expect(error.empty(), when + ": the last error is " + Quoted(error));
                } else {
                    // Only the presence of some text is required here, as the types may word it
                    // differently; the exact words for one type are in
                    // CheckLifecycleBrimvaleMessages.
                    t.Expect(!error.empty(), when + ": nothing missing is reported in the last error");
                }
            }
            ExpectObjectsBalanced(t, world, when);
            // Ends at the first failing setup, as one fault could otherwise be reported for dozens
            // of the others.
            if (t.Failed()) return;
        }
    }
}

void CheckLifecycleBrimvaleMessages(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    // One host and what it must lead to: the exact lines the logger receives and the text left as
    // the last error.
    struct Case {
        Setup setup;
        std::vector<std::string> logged;  // error lines, in order
        std::string last;
    };
    const Availability P = Availability::kPresent, M = Availability::kMissing, N = Availability::kNoInterface;
    // The availabilities stand in the order local dictionary, logger, global dictionary, global
    // renderer. A missing local dictionary or logger sets the last error without a log line, while
    // the globals are logged too. In the last case three objects fail, but only the two globals
    // give lines, and the renderer, failing last, leaves the last error.
    const Case cases[] = {
        {{false, M, M, M, M}, {}, "Failed to get the global Flash Renderer"},
        {{true, P, P, P, P}, {}, ""},
        {{true, N, P, P, P}, {}, "Failed to create local dictionary"},
        {{true, P, M, P, P}, {}, "Failed to create logger"},
        {{true, P, P, M, P},
         {"error: Brimvale//ErrorMsg: Failed to get the global dictionary"},
         "Failed to get the global dictionary"},
        {{true, P, P, P, N},
         {"error: Brimvale//ErrorMsg: Failed to get the global Flash Renderer"},
         "Failed to get the global Flash Renderer"},
        {{true, M, P, N, M},
         {"error: Brimvale//ErrorMsg: Failed to get the global dictionary",
          "error: Brimvale//ErrorMsg: Failed to get the global Flash Renderer"},
         "Failed to get the global Flash Renderer"},
    };
    for (const Case& c : cases) {
        // A new world for each case, so that LogLines holds only the lines of this one.
        HostWorld world(t.Log());
        Apply(world, c.setup);
        Node node(t, world, creator);
        if (!node) return;
        node.Initialize(c.setup.context ? &world.Context() : nullptr);
        const std::string last = node.LastError();
        t.Expect(last == c.last,
                 "with " + c.setup.Describe() + ": the last error is " + Quoted(last) + ", expected " + Quoted(c.last));
        const std::vector<std::string> lines = world.LogLines();
        // Compares the whole list, so additional lines and a changed order fail as well as missing
        // ones.
        t.Expect(lines == c.logged, "with " + c.setup.Describe() + ": the logger received " + Joined(lines) +
                                        ", expected " + Joined(c.logged));
    }
}

void CheckLifecycleInitializeTwice(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        {
            // Everything acquired the first time: the second call acquires nothing.
            HostWorld world(t.Log());
            {
                Node node(t, world, creator);
                if (!node) return;
                node.Initialize(&world.Context());
                // Marks the end of the first Initialize in the log; the loop below looks only at
                // calls made after it.
                const std::size_t mark = world.log.Entries().size();
                t.Expect(node.Initialize(&world.Context()), type + ": a second Initialize answers false");
                const std::vector<CallEntry> calls = world.log.Entries();
                for (std::size_t i = mark; i < calls.size(); ++i) {
                    // Other calls are allowed the second time; only those that would acquire an
                    // object again are refused.
                    t.Expect(calls[i].operation != "CreateObject" && calls[i].operation != "GetGlobalObject",
                             type + ": a second Initialize calls " + calls[i].operation + "(" + calls[i].arguments +
                                 ") although the node holds everything");
                }
                t.Expect(node.LastError().empty(), type + ": a second complete Initialize leaves an error");
            }
            ExpectObjectsBalanced(t, world, type + " initialised twice");
        }
        {
            // Nothing at first, everything the second time.
            HostWorld world(t.Log());
            {
                Node node(t, world, creator);
                if (!node) return;
                // Without a context the node can acquire nothing, so the next call has to fetch
                // everything it lacks.
                node.Initialize(nullptr);
                node.Initialize(&world.Context());
                // Taken after the second call, so whatever was logged up to then does not count;
                // only lines added by the third call fail.
                const std::size_t logged = world.LogLines().size();
                node.Initialize(&world.Context());
                t.Expect(world.LogLines().size() == logged, type + ": a third Initialize, with nothing missing, logs " +
                                                                std::to_string(world.LogLines().size() - logged) +
                                                                " lines");
            }
            ExpectObjectsBalanced(t, world, type + " initialised without and then with a context");
        }
    }
}

void CheckLifecycleRelease(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        // Covers a node that was never initialised, the usual single call, and a repeated one,
        // where an object acquired twice but released once would be left over.
        for (int initializations = 0; initializations <= 2; ++initializations) {
            HostWorld world(t.Log());
            {
                Node node(t, world, creator);
                if (!node) return;
                for (int i = 0; i < initializations; ++i) node.Initialize(&world.Context());
                // Called here explicitly, where the checks before this one simply let the node's
                // scope end.
                node.Release();
            }
            ExpectObjectsBalanced(t, world,
                                  type + " released after " + std::to_string(initializations) + " Initialize calls");
        }
    }
}

void CheckLifecycleHeapBalance(Check& t) {
    // Without a module there is nothing to measure, and the check ends without a finding of its
    // own.
    if (t.Module() == nullptr) return;
    if (!HeapCanBeMeasured(t)) return;
    // Cycles run before the first measurement, so that memory allocated once and then kept, by the
    // module or by the world, is not taken for growth.
    constexpr int kWarmUp = 50;
    constexpr int kCycles = 1000;
    // A leak of even one small block per node grows the heap by 16 bytes or
    // more a cycle; the allowance covers the allocator's own bookkeeping.
    constexpr std::int64_t kAllowance = 4096;
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        world.recycle = true;
        // Works on the bare interface rather than through Node, so the node has to be released by
        // hand. The capture creator = creator makes an ordinary copy, because C++17 does not let a
        // lambda capture a structured binding directly.
        auto cycle = [&, creator = creator] {
            TolvWorkFlow::IWorkNode* node = creator->CreateInstance();
            if (node == nullptr) return false;
            node->Initialize(&world.Context());
            node->Release();
            return true;
        };
        for (int i = 0; i < kWarmUp; ++i) cycle();
        // Noted before recording pauses, so the log explains the gap, and before the first
        // measurement, so the entry's own memory is not counted.
        world.log.Add("validator", "heap balance", std::to_string(kCycles) + " cycles, calls not recorded", "");
        // Recorded calls would pile up in the log over 1000 cycles, and their memory would look
        // like a leak of the node.
        world.log.Pause(true);
        std::int64_t before = 0, after = 0, handlesBefore = 0, handlesAfter = 0;
        const bool handlesTold = TolvPlatform::HandlesInUse(handlesBefore);
        // The heap is read last before the cycles and first after them, so that reading the
        // handles falls outside the measured stretch.
        TolvPlatform::HeapBytesInUse(before);
        bool made = true;
        for (int i = 0; i < kCycles && made; ++i) made = cycle();
        TolvPlatform::HeapBytesInUse(after);
        const bool handlesToldAfter = TolvPlatform::HandlesInUse(handlesAfter);
        world.log.Pause(false);
        if (handlesTold && handlesToldAfter) {
            // The limit is 250. A node leaking one handle a cycle would reach about 1000, while
            // the smaller changes a process makes for other reasons pass.
            t.Expect(handlesAfter - handlesBefore < kCycles / 4,
                     type + ": the process holds " + std::to_string(handlesAfter - handlesBefore) +
                         " more handles after " + std::to_string(kCycles) +
                         " create-initialise-release cycles, expected as many as before");
        }
        // The loop stops as soon as no node is made, so the growth of such a run says nothing
        // about 1000 cycles and is not judged.
        if (!t.Expect(made, type + ": CreateInstance answered no node")) continue;
        const std::int64_t growth = after - before;
        // A heap that shrank gives a negative growth and passes. The figure for each node in the
        // message is a whole-number division: 5000 bytes over 1000 cycles read as 5.
        t.Expect(growth <= kAllowance, type + ": the heap grew by " + std::to_string(growth) + " bytes over " +
                                           std::to_string(kCycles) + " create-initialise-release cycles (" +
                                           std::to_string(growth / kCycles) + " a node)");
        ExpectObjectsBalanced(t, world, type + " after the cycles");
    }
}

// ---- Persistence ----------------------------------------------------------

namespace {

// Entries of the same keys and kinds as shape, with random content.
DictionaryContent RandomLike(Check& t, const DictionaryContent& shape) {
    DictionaryContent out;
    for (const auto& [key, entry] : shape) {
        // Only the field that belongs to the kind is filled in; the others keep their initial
        // state, so that an entry read back can compare equal as a whole.
        DictionaryEntry e;
        e.kind = entry.kind;
        switch (entry.kind) {
        case DictionaryEntry::Kind::kText: e.text = RandomText(t, 0, 40); break;
        case DictionaryEntry::Kind::kInt: e.number = t.Uniform(-100000, 100000); break;
        // Takes a raw draw from the generator instead of a small range, so that values too large
        // for an int occur and a node that narrows them is noticed.
        case DictionaryEntry::Kind::kEightByte: e.quantity = static_cast<std::int64_t>(t.Random()()); break;
        case DictionaryEntry::Kind::kTextList:
            // Lists may come out empty, as the count starts at 0, so the case of a list without
            // elements is covered too.
            for (int i = t.Uniform(0, 8); i > 0; --i) e.texts.push_back(RandomText(t, 0, 24));
            break;
        case DictionaryEntry::Kind::kIntList:
            for (int i = t.Uniform(0, 8); i > 0; --i) e.numbers.push_back(t.Uniform(-3, 3));
            break;
        }
        out[key] = e;
    }
    return out;
}

// Returns a description of the first difference, or an empty text when both hold the same, which
// callers test with empty(). Missing and changed entries come before new ones: if a and b are
// expected and a and c are there, the missing b is reported.
std::string FirstDifference(const DictionaryContent& expected, const DictionaryContent& got) {
    for (const auto& [key, entry] : expected) {
        auto found = got.find(key);
        if (found == got.end()) return "the entry " + Quoted(key) + " is missing";
        if (found->second != entry) {
            return Quoted(key) + " holds " + DescribeEntry(found->second) + " instead of " + DescribeEntry(entry);
        }
    }
    // The first loop walks only the expected keys, so entries that were added need this second
    // one.
    for (const auto& [key, entry] : got) {
        if (expected.count(key) == 0) return "a new entry " + Quoted(key) + " appeared";
    }
    return "";
}

}  // namespace

void CheckPersistenceRoundTrip(Check& t) {
    constexpr int kConfigurations = 60;
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        // Filled from what a new node saves, so the check needs no list of each type's entries and
        // follows a type that gains one.
        DictionaryContent shape;
        {
            Node fresh(t, world, creator);
            if (!fresh) return;
            fresh.Initialize(&world.Context());
            if (!t.Expect(fresh.SaveState("validator/fresh"),
                          type + ": SaveState of a new node answers false: " + fresh.LastError())) {
                // Goes on with the next type, since without a shape nothing can be generated for
                // this one.
                continue;
            }
            shape = world.dictionaryFiles["validator/fresh"];
        }
        if (shape.empty()) {
            t.Skip(type + " saves no configuration entries");
            continue;
        }
        for (int i = 0; i < kConfigurations && !t.Failed(); ++i) {
            const DictionaryContent stored = RandomLike(t, shape);
            world.dictionaryFiles["validator/in"] = stored;
            // Each configuration gets a new node, so a value left over from the previous round
            // cannot hide an entry that was not loaded.
            Node node(t, world, creator);
            if (!node) return;
            node.Initialize(&world.Context());
            if (!t.Expect(node.LoadState("validator/in"), type + ": LoadState answers false: " + node.LastError()))
                break;
            if (!t.Expect(node.SaveState("validator/out"), type + ": SaveState answers false: " + node.LastError()))
                break;
            // Compares with what was put in rather than with the shape, so lost, altered and added
            // entries all show.
            const std::string difference = FirstDifference(stored, world.dictionaryFiles["validator/out"]);
            t.Expect(difference.empty(), type + ": a configuration loaded and saved again differs (configuration " +
                                             std::to_string(i + 1) + "): " + difference);
        }
    }
}

void CheckPersistenceRefusals(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        Node node(t, world, creator);
        if (!node) return;
        node.Initialize(&world.Context());
        MemoryDictionary* local = node.LocalDictionary();
        // The null test comes first, so SaveState is not tried on a type without a local
        // dictionary; such a type is skipped, not failed.
        if (local == nullptr || !node.SaveState("validator/fresh")) {
            t.Skip(type + " keeps no configuration through a local dictionary");
            continue;
        }
        const DictionaryContent shape = world.dictionaryFiles["validator/fresh"];
        const DictionaryContent first = RandomLike(t, shape);
        world.dictionaryFiles["validator/first"] = first;
        world.dictionaryFiles["validator/second"] = RandomLike(t, shape);
        // Puts the node into a known state. The later comparison with first means something only
        // if this load has worked.
        if (!t.Expect(node.LoadState("validator/first"), type + ": LoadState answers false")) continue;

        local->refuseLoad = true;
        t.Expect(!node.LoadState("validator/second"),
                 type + ": LoadState answers true when the dictionary refused the load");
        t.Expect(!node.LastError().empty(), type + ": a refused load is not reported");
        // The dictionary has to accept again before the save that follows, which is how the node's
        // content is looked at after the refused load.
        local->refuseLoad = false;
        node.SaveState("validator/after-refused-load");
        // Compared with first, not with the second file: a refused load must leave the earlier
        // configuration complete, without any entry from the new one.
        const std::string difference = FirstDifference(first, world.dictionaryFiles["validator/after-refused-load"]);
        t.Expect(difference.empty(), type + ": a refused load changed the configuration: " + difference);

        local->refuseSave = true;
        world.dictionaryFiles.erase("validator/refused-save");
        t.Expect(!node.SaveState("validator/refused-save"),
                 type + ": SaveState answers true when the dictionary refused");
        t.Expect(!node.LastError().empty(), type + ": a refused save is not reported");
        local->refuseSave = false;

        // Without a local dictionary, loads and saves are refused, not crashed.
        HostWorld bare(t.Log());
        bare.made[TolvWorkFlow::kDictionaryType] = Availability::kMissing;
        Node lonely(t, bare, creator);
        if (!lonely) return;
        lonely.Initialize(&bare.Context());
        // The file is there, so a refusal can be put down to the missing dictionary and not to a
        // missing file.
        bare.dictionaryFiles["validator/first"] = first;
        t.Expect(!lonely.LoadState("validator/first"), type + ": LoadState without a local dictionary answers true");
        t.Expect(!lonely.SaveState("validator/none"), type + ": SaveState without a local dictionary answers true");
    }
}

void CheckPersistenceEncryptionKey(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        Node node(t, world, creator);
        if (!node) return;
        node.Initialize(&world.Context());
        MemoryDictionary* local = node.LocalDictionary();
        if (local == nullptr) {
            t.Skip(type + " keeps no local dictionary");
            continue;
        }
        std::string key;
        // The text holds 32 characters, so 0 to 31 reaches each of them and stays clear of the
        // terminating zero. With 24 random characters, the key will hardly turn up in a log by
        // chance, which the searches below depend on.
        for (int i = 0; i < 24; ++i) key.push_back("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[t.Uniform(0, 31)]);
        // Called directly on the node, and the call is recorded by hand with "(key)" in place of
        // the argument; the key itself in that record would be found by the search through the log
        // at the end.
        const bool accepted = node->SetEncryptionKey(String(key.c_str()));
        RecordNodeCall(world, "SetEncryptionKey", "(key)", accepted ? "true" : "false");
        t.Expect(accepted, type + ": SetEncryptionKey answers false although the dictionary accepted the key");
        t.Expect(local->key == key, type + ": the local dictionary did not receive the key unchanged");
        // Saves and loads with the key in place, to give it the chance to slip into a log line or
        // a call before the searches. The answers are not judged here.
        node.SaveState("validator/enciphered");
        node.LoadState("validator/enciphered");
        local->refuseKey = true;
        // The refused key is the accepted one with a character added, so a search for key finds
        // either of them in a message.
        const bool refused = !node->SetEncryptionKey(String((key + "2").c_str()));
        RecordNodeCall(world, "SetEncryptionKey", "(key)", refused ? "false" : "true");
        t.Expect(refused, type + ": SetEncryptionKey answers true although the dictionary refused the key");
        t.Expect(!node.LastError().empty(), type + ": a refused key is not reported");
        // The key must not leave the node by any other way.
        for (const std::string& line : world.LogLines()) {
            t.Expect(line.find(key) == std::string::npos, type + ": the encryption key reached the log");
        }
        t.Expect(node.LastError().find(key) == std::string::npos, type + ": the encryption key is in the last error");
        // Looks at the arguments of the recorded calls and stops at the first hit, as one is
        // enough to fail and further ones would add little.
        for (const CallEntry& call : world.log.Entries()) {
            if (call.arguments.find(key) != std::string::npos) {
                t.Fail(type + ": the encryption key was passed to " + call.object + "." + call.operation);
                break;
            }
        }
    }
}

}  // namespace TolvValidate
