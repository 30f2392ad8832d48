// Checks of a node's state over repeated operations and of nodes side by
// side: every save sealed while a key is given, load after load at every
// size, the heap per operation over whole lives, and several nodes working
// at once on several threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/heap.h"
#include "platform/win32.h"
#include "validator/checks.h"
#include "validator/checks_support.h"

namespace TolvValidate {

using TolvWorkFlow::String;

namespace {

using Puts = std::vector<std::pair<std::string, std::string>>;

// Calls the node directly and writes its own log record, so the key's text stays out of the log: a
// given key shows as (key) and an empty one as a pair of quotes.
bool GiveKey(HostWorld& world, Node& node, const std::string& key) {
    const bool answer = node->SetEncryptionKey(String(key.c_str()));
    RecordNodeCall(world, "SetEncryptionKey", key.empty() ? "\"\"" : "(key)", answer ? "true" : "false");
    return answer;
}

std::string RandomKey(Check& t) {
    std::string key;
    for (int i = 0; i < 20; ++i) key.push_back("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[t.Uniform(0, 31)]);
    return key;
}

// The number of pairs of each size class a host meets: none, one, a few,
// more than the movie's list shows at once (15 rows), and thousands.
int PairsOfClass(Check& t, int sizeClass) {
    switch (sizeClass) {
    case 0: return 0;
    case 1: return 1;
    case 2: return t.Uniform(2, 5);
    case 3: return t.Uniform(16, 40);
    // Takes class 4 and any other number. The ranges leave gaps on purpose of the classes, for
    // example 6 to 15 pairs are not drawn.
    default: return t.Uniform(2000, 3000);
    }
}

// A configuration of literal pairs (a run writes them as they stand).
Configuration RandomLiteral(Check& t, int pairs) {
    Configuration c;
    c.instanceName = RandomText(t, 1, 20);
    for (int i = 0; i < pairs; ++i) {
        // The index after the last # keeps the names of one configuration apart even when the
        // random text repeats: two draws of "ab" become "ab#0" and "ab#1". A swapped or shifted
        // pair therefore shows up in a comparison.
        c.names.push_back(RandomText(t, 1, 16) + "#" + std::to_string(i));
        // Each pair adds one item to all four lists, so they keep equal lengths, which the load
        // check needs before it compares a run.
        c.nameFlags.push_back(0);
        c.values.push_back(RandomText(t, 0, 24));
        c.valueFlags.push_back(0);
    }
    return c;
}

// Answers an empty text for equal lists. Otherwise i stops at the first unequal entry or at the
// end of the shorter list. With a, b, c expected and a, b got, i stops at 2 and the text says 2
// entries instead of 3, with nothing in place of c.
std::string ListDifference(const char* what, const std::vector<std::string>& expected,
                           const std::vector<std::string>& got) {
    if (expected == got) return "";
    std::size_t i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
    std::string out =
        std::string(what) + ": " + std::to_string(got.size()) + " entries, expected " + std::to_string(expected.size());
    if (i < expected.size() || i < got.size()) {
        out += "; the first difference at " + std::to_string(i) + ": " +
               (i < got.size() ? Quoted(got[i]) : std::string("nothing")) + " instead of " +
               (i < expected.size() ? Quoted(expected[i]) : std::string("nothing"));
    }
    return out;
}

std::string FlagDifference(const char* what, const std::vector<std::int32_t>& expected,
                           const std::vector<std::int32_t>& got) {
    if (expected == got) return "";
    // Gives only the two counts, not the place. Lists of the same length with different flags read
    // as "3 flags, expected 3 (or other values)", which is why the ending is there.
    return std::string(what) + ": " + std::to_string(got.size()) + " flags, expected " +
           std::to_string(expected.size()) + " (or other values)";
}

// The first field in which got differs from expected, "" when none does.
std::string ConfigurationDifference(const Configuration& expected, const Configuration& got) {
    if (expected.instanceName != got.instanceName) {
        return "instance name " + Quoted(got.instanceName) + ", expected " + Quoted(expected.instanceName);
    }
    // All four texts are built before the loop looks at the first, and the first that is not empty
    // is the answer. Names come before values, so a load that disturbed both is reported by its
    // names.
    for (const std::string& difference : {ListDifference("names", expected.names, got.names),
                                          FlagDifference("name flags", expected.nameFlags, got.nameFlags),
                                          ListDifference("values", expected.values, got.values),
                                          FlagDifference("value flags", expected.valueFlags, got.valueFlags)}) {
        if (!difference.empty()) return difference;
    }
    return "";
}

// The load check draws an index from 0 to 4 into this array, so a change in the number of keys
// needs the same change there.
const char* const kEntryKeys[] = {kInstanceNameKey, kVariableKey, kVariableInDictKey, kValueKey, kValueInDictKey};

// The model of a load: each entry the file holds replaces its field, and a
// field whose entry the file lacks keeps what it held (the getters leave
// their output untouched for an absent key).
void ApplyLoad(Configuration& model, const DictionaryContent& file) {
    auto has = [&](const char* key) { return file.count(key) > 0; };
    Configuration fromFile = model;
    // Starting from the model's own entries gives FromEntries a complete set, whatever the file
    // lacks. The file's entries are then laid over them.
    DictionaryContent whole = ToEntries(model);
    for (const auto& [key, entry] : file) whole[key] = entry;
    FromEntries(whole, fromFile);
    // Copies back only the fields whose entry the file holds. If the model has 3 names and 3
    // values and the file brings 5 names but no values entry, the model ends with 5 names and the
    // old 3 values.
    if (has(kInstanceNameKey)) model.instanceName = fromFile.instanceName;
    if (has(kVariableKey)) model.names = fromFile.names;
    if (has(kVariableInDictKey)) model.nameFlags = fromFile.nameFlags;
    if (has(kValueKey)) model.values = fromFile.values;
    if (has(kValueInDictKey)) model.valueFlags = fromFile.valueFlags;
}

// Stops at the shorter list and ignores the flags, so the result is what a run should write only
// for literal pairs in lists of equal length.
Puts PairsOf(const Configuration& c) {
    Puts out;
    for (std::size_t i = 0; i < c.names.size() && i < c.values.size(); ++i) out.emplace_back(c.names[i], c.values[i]);
    return out;
}

// The puts made on the calling thread from index from on.
Puts PutsOfThisThread(HostWorld& world, std::size_t from) {
    const std::uint32_t me = Win32::GetCurrentThreadId();
    // Other threads may be adding puts to the same renderer, so the whole scan stays under the
    // world's lock.
    std::lock_guard<std::recursive_mutex> hold(world.Lock());
    ScriptedRenderer& renderer = world.GlobalRenderer();
    Puts out;
    for (std::size_t i = from; i < renderer.puts.size(); ++i) {
        // puts and putThreads are parallel lists: one index means the same put in both. Nodes that
        // share a world share these lists too, and the thread id picks out the caller's own run.
        // This works because the checks call StartWork on the thread that then asks.
        if (renderer.putThreads[i] == me) out.push_back(renderer.puts[i]);
    }
    return out;
}

// Taken just before a run, the count is the starting index for PutsOfThisThread. Puts that other
// threads add in between do no harm, since they are filtered out there.
std::size_t PutCount(HostWorld& world) {
    std::lock_guard<std::recursive_mutex> hold(world.Lock());
    return world.GlobalRenderer().puts.size();
}

// Shows at most four pairs, since a run may write thousands. Four pairs end with a plain bracket,
// and a fifth turns the ending into ", ...]".
std::string DescribeRun(const Puts& puts) {
    std::string out = std::to_string(puts.size()) + " pairs [";
    for (std::size_t i = 0; i < puts.size() && i < 4; ++i) {
        out += (i ? ", " : "") + Quoted(puts[i].first) + "=" + Quoted(puts[i].second);
    }
    return out + (puts.size() > 4 ? ", ...]" : "]");
}

// Threads wait at Wait until all of them have come, round after round.
class Barrier {
public:
    // The number must be exactly that of the threads that call Wait in each round. If one stays
    // away, the others wait without end.
    explicit Barrier(int parties) : parties_(parties) {}
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        // Remembers the round while holding the lock. Waiting on arrived_ would not do: the last
        // thread sets it back to 0, and a quick thread may already be counted for the next round
        // before a slow one has woken.
        const long round = round_;
        // With 4 parties the first three arrivals wait. The fourth clears the count, moves the
        // round on by one and leaves without waiting itself.
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++round_;
            all_.notify_all();
            return;
        }
        // The condition also covers a wake-up without a notification, after which the thread goes
        // back to waiting while its round is still open.
        all_.wait(hold, [&] { return round_ != round; });
    }

private:
    std::mutex lock_;
    std::condition_variable all_;
    const int parties_;
    int arrived_ = 0;
    long round_ = 0;
};

}  // namespace

// ---- Sealed saves ---------------------------------------------------------

void CheckPersistenceSealedSaves(Check& t) {
    for (const auto& [type, creator] : TypeCreators(t)) {
        HostWorld world(t.Log());
        // One key serves the writer and all nodes tested for this type, so the file the writer
        // seals is one they should be able to load.
        const std::string key = RandomKey(t);
        // A sealed file written by another node, as a host keeps them.
        {
            // The block ends the writer's life before the first node under test is made, so what
            // such a node loads comes from the file and not from a node still alive.
            Node writer(t, world, creator);
            if (!writer) return;
            writer.Initialize(&world.Context());
            // Whether a type has a local dictionary is known only after Initialize. A type without
            // one has nothing to seal, so it is skipped and the next type is tried.
            if (writer.LocalDictionary() == nullptr) {
                t.Skip(type + " keeps no local dictionary");
                continue;
            }
            GiveKey(world, writer, key);
            if (!t.Expect(writer.SaveState("validator/sealed"),
                          type + ": SaveState under a key answers false: " + writer.LastError())) {
                continue;
            }
        }
        // Every order of loads and saves a host uses on one node; after the
        // key is given, every save is sealed under it.
        struct Step {
            bool load;
            const char* path;
        };
        // The first two orders load the writer's file before they save, to see whether a load
        // makes the node drop its key. The third starts with a save and then loads the files the
        // node has sealed itself.
        const std::vector<std::vector<Step>> orders = {
            {{true, "validator/sealed"}, {false, "validator/a"}},
            {{true, "validator/sealed"}, {true, "validator/sealed"}, {false, "validator/a"}, {false, "validator/b"}},
            {{false, "validator/a"},
             {true, "validator/a"},
             {false, "validator/b"},
             {true, "validator/b"},
             {false, "validator/c"}},
        };
        for (std::size_t o = 0; o < orders.size() && !t.Failed(); ++o) {
            // Each order gets a new node with the key given once, so nothing held from one order
            // can help or spoil the next.
            Node node(t, world, creator);
            if (!node) return;
            node.Initialize(&world.Context());
            GiveKey(world, node, key);
            // Collects the calls made so far, so that a failure names the whole order that led to
            // it and not just the last step.
            std::string done = "SetEncryptionKey";
            for (const Step& step : orders[o]) {
                done += std::string(", ") + (step.load ? "LoadState " : "SaveState ") + step.path;
                if (step.load) {
                    if (!t.Expect(node.LoadState(step.path),
                                  type + ": LoadState of a file sealed under the node's key answers false (" + done +
                                      "): " + node.LastError())) {
                        break;
                    }
                    continue;
                }
                if (!t.Expect(node.SaveState(step.path), type + ": SaveState answers false (" + done + ")")) break;
                std::string sealed;
                {
                    std::lock_guard<std::recursive_mutex> hold(world.Lock());
                    // Copied under the lock and judged outside it. A path with no recorded key
                    // gives an empty text here, which the message below tells apart from a file
                    // sealed under a different key.
                    sealed = world.sealedUnder[step.path];
                }
                if (sealed != key) {
                    t.Fail(type + ": " + (sealed.empty() ? "saved in plain text" : "sealed under another key") +
                           ", expected sealed under the key given with SetEncryptionKey (" + done + ")");
                    break;
                }
            }
        }
    }
}

// ---- Load after load ------------------------------------------------------

void CheckPersistenceLoadAfterLoad(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    // The fixed list gives nine loads and the loop below adds random classes until there are 14.
    // It visits all five classes and includes steps down, such as thousands of pairs followed by
    // none.
    constexpr int kLoads = 14;
    HostWorld world(t.Log());
    RecordingWorkListener listener(world);
    Node node(t, world, creator);
    if (!node) return;
    node.Initialize(&world.Context());
    node->SetWorkListener(&listener);
    Configuration model;
    // The model starts from what the new node itself saves. Without this, the first file that
    // lacks an entry would be compared with a guess about the node's initial fields.
    if (!node.Saved(model)) return;
    // Every size class, in a random order, then random ones: fewer pairs
    // after more, more after fewer, and files lacking entries.
    std::vector<int> classes = {0, 1, 2, 3, 4, 3, 1, 4, 0};
    while (classes.size() < static_cast<std::size_t>(kLoads)) classes.push_back(t.Uniform(0, 4));
    for (std::size_t step = 0; step < classes.size() && !t.Failed(); ++step) {
        const Configuration stored = RandomLiteral(t, PairsOfClass(t, classes[step]));
        DictionaryContent file = ToEntries(stored);
        std::string lacking;
        // The first three loads have all their entries, so the node holds a full configuration
        // before entries begin to be left out.
        if (step >= 3 && t.Uniform(0, 2) == 0) {
            for (int n = t.Uniform(1, 2); n > 0; --n) {
                const char* key = kEntryKeys[t.Uniform(0, 4)];
                // The same key may be drawn twice. The second erase then removes nothing, and the
                // key is named only once in the message.
                if (file.erase(key) > 0) lacking += (lacking.empty() ? "" : ", ") + std::string(key);
            }
        }
        const std::string path = "validator/load-" + std::to_string(step + 1);
        {
            std::lock_guard<std::recursive_mutex> hold(world.Lock());
            world.dictionaryFiles[path] = file;
        }
        const std::string what = "load " + std::to_string(step + 1) + " (" + std::to_string(stored.names.size()) +
                                 " pairs" + (lacking.empty() ? "" : ", without " + lacking) + ")";
        if (!t.Expect(node.LoadState(path), what + ": LoadState answers false: " + node.LastError())) return;
        // The model follows the file only after the load has answered true, and it carries over
        // from step to step, so text left from a much earlier load is still noticed.
        ApplyLoad(model, file);
        // The node's whole observable state: what it saves, its name and
        // what a run writes.
        Configuration saved;
        if (!node.Saved(saved)) return;
        const std::string difference = ConfigurationDifference(model, saved);
        if (!difference.empty()) {
            t.Fail("after " + what + " the node saves " + difference);
            return;
        }
        const std::string name = node.InstanceName();
        t.Expect(name == model.instanceName, "after " + what + " GetInstanceName gives " + Quoted(name) +
                                                 ", expected " + Quoted(model.instanceName));
        // A file without one of its lists can leave unequal lengths: 3 names loaded without values
        // over a model of no pairs give 3 names and 0 values. The saved state has been compared by
        // then, and only the run is left out.
        const bool consistent = model.names.size() == model.values.size() &&
                                model.nameFlags.size() == model.names.size() &&
                                model.valueFlags.size() == model.values.size();
        if (!consistent) continue;  // lists of unequal lengths: what a run writes is the node's choice
        const std::size_t from = PutCount(world);
        node.StartWork("start");
        const Puts wrote = PutsOfThisThread(world, from);
        const Puts expected = PairsOf(model);
        if (wrote != expected) {
            t.Fail("after " + what + " a run wrote " + DescribeRun(wrote) + ", expected " + DescribeRun(expected));
        }
    }
}

// ---- Heap per operation ---------------------------------------------------

void CheckLifecycleHeapPerOperation(Check& t) {
    if (t.Module() == nullptr) return;
    if (!HeapCanBeMeasured(t)) return;
    // The first rounds let buffers that grow once and are then kept reach their size, so the
    // measured rounds show only what is lost each time.
    constexpr int kWarmUp = 30;
    // With 400 rounds, even the smallest loss of 16 bytes a time adds up to 6400 bytes, clearly
    // above the allowance of 4096, while a few single blocks stay below it.
    constexpr int kTimes = 400;
    // As for whole lives: a block per operation is 16 bytes or more a time.
    constexpr std::int64_t kAllowance = 4096;
    for (const auto& [type, creator] : TypeCreators(t)) {
        const bool brimvale = type == kBrimvaleType;
        HostWorld world(t.Log());
        world.recycle = true;
        RecordingWorkListener listener(world);
        const Configuration stored = RandomLiteral(t, 20);
        world.dictionaryFiles["validator/heap"] = ToEntries(stored);
        // Drops what the host has recorded about runs, since those records would otherwise count
        // as heap lost by the node. Both put lists are cleared together because they share their
        // indexes.
        auto forget = [&] {
            std::lock_guard<std::recursive_mutex> hold(world.Lock());
            world.GlobalRenderer().puts.clear();
            world.GlobalRenderer().putThreads.clear();
            listener.Clear();
        };
        Node node(t, world, creator);
        if (!node) return;
        node.Initialize(&world.Context());
        node->SetWorkListener(&listener);
        struct Operation {
            const char* name;
            std::function<void()> once;
        };
        std::vector<Operation> operations = {
            {"LoadState", [&] { node->LoadState(String("validator/heap")); }},
            {"SaveState", [&] { node->SaveState(String("validator/heap-out")); }},
            {"SetEncryptionKey and a sealed save",
             [&] {
                 node->SetEncryptionKey(String("validator heap key"));
                 node->SaveState(String("validator/heap-sealed"));
                 // Sets the key to an empty text again, so that the operations after this one do
                 // not start with its key.
                 node->SetEncryptionKey(String(""));
             }},
        };
        if (brimvale) {
            operations.push_back({"a run", [&] {
                                      node->StartWork(String("start"));
                                      forget();
                                  }});
        }
        // Whole lives that work: create, initialise, load, (run,) save, release.
        operations.push_back({"a whole life with a load, a save and a run", [&, creator = creator] {
                                  // Uses the bare interface without the Node wrapper, so the life
                                  // must be ended by the explicit Release below.
                                  TolvWorkFlow::IWorkNode* other = creator->CreateInstance();
                                  if (other == nullptr) return;
                                  other->Initialize(&world.Context());
                                  other->LoadState(String("validator/heap"));
                                  if (brimvale) other->StartWork(String("start"));
                                  other->SaveState(String("validator/heap-out"));
                                  other->Release();
                                  forget();
                              }});
        node.LoadState("validator/heap");
        for (const Operation& operation : operations) {
            for (int i = 0; i < kWarmUp; ++i) operation.once();
            world.log.Add("validator", "heap per operation",
                          std::to_string(kTimes) + " times " + operation.name + ", calls not recorded", "");
            // Recording takes heap of its own, so it stops before the first reading and starts
            // again after the last. The line added just before tells the reader of the log what
            // was left out.
            world.log.Pause(true);
            std::int64_t before = 0, after = 0, handlesBefore = 0, handlesAfter = 0;
            // The handle counts are read outside the two heap readings, so whatever asking for
            // them may allocate is not counted as the operation's growth.
            const bool handlesTold = TolvPlatform::HandlesInUse(handlesBefore);
            TolvPlatform::HeapBytesInUse(before);
            for (int i = 0; i < kTimes; ++i) operation.once();
            TolvPlatform::HeapBytesInUse(after);
            const bool handlesToldAfter = TolvPlatform::HandlesInUse(handlesAfter);
            world.log.Pause(false);
            // May be negative when an operation gives back more than it took, and that passes. The
            // figure for each time is a whole division: 6400 bytes over 400 times gives 16, and
            // less than 400 bytes gives 0.
            const std::int64_t growth = after - before;
            t.Expect(growth <= kAllowance, type + ": the heap grew by " + std::to_string(growth) + " bytes over " +
                                               std::to_string(kTimes) + " times " + operation.name + " (" +
                                               std::to_string(growth / kTimes) + " bytes each)");
            // A handle a time is a leak; a few may be the system's own.
            if (handlesTold && handlesToldAfter) {
                // The limit is 400 / 4 = 100 handles, and an operation that lost one each time
                // would be at 400.
                const std::int64_t more = handlesAfter - handlesBefore;
                t.Expect(more < kTimes / 4, type + ": the process holds " + std::to_string(more) +
                                                " more handles after " + std::to_string(kTimes) + " times " +
                                                operation.name + ", expected as many as before");
            }
        }
    }
}

// ---- Nodes side by side ---------------------------------------------------

void CheckRunNodesSideBySide(Check& t) {
    TolvWorkFlow::IFactoryObjectCreator* creator = t.BrimvaleCreator();
    if (creator == nullptr) return;
    constexpr int kNodes = 4;
    constexpr int kRounds = 40;
    HostWorld world(t.Log());
    world.log.Add("validator", "nodes side by side",
                  std::to_string(kNodes) + " nodes on threads of their own, calls not recorded", "");
    world.log.Pause(true);
    struct Lane {
        // Declared before the node because members are destroyed in reverse order: the node, which
        // was given a pointer to this listener, goes first.
        std::unique_ptr<RecordingWorkListener> listener;
        std::unique_ptr<Node> node;
        Configuration configurations[2];
        std::string failure;
        bool marked = false;  // the failure says whether its round ran in step
    };
    // Gets its full size before any thread starts and is not resized later, so the references the
    // threads take to their lanes stay valid. Each thread writes to its own lane only.
    std::vector<Lane> lanes(kNodes);
    for (int k = 0; k < kNodes; ++k) {
        Lane& lane = lanes[static_cast<std::size_t>(k)];
        lane.listener = std::make_unique<RecordingWorkListener>(world);
        lane.node = std::make_unique<Node>(t, world, creator);
        if (!*lane.node) return;
        lane.node->Initialize(&world.Context());
        (*lane.node)->SetWorkListener(lane.listener.get());
        // Both of a node's configurations have as many pairs: this check is
        // about nodes apart, load after load has its own.
        const int pairs = t.Uniform(1, 20);
        for (int c = 0; c < 2; ++c) {
            lane.configurations[c] = RandomLiteral(t, pairs);
            lane.configurations[c].instanceName = "node " + std::to_string(k) + " configuration " + std::to_string(c);
            // The node's number goes in front of each name, for example "N2.ab#0", so that a pair
            // written from another node's configuration can't pass as this node's own.
            for (std::string& name : lane.configurations[c].names) name = "N" + std::to_string(k) + "." + name;
            std::lock_guard<std::recursive_mutex> hold(world.Lock());
            world.dictionaryFiles["validator/node-" + std::to_string(k) + "-" + std::to_string(c)] =
                ToEntries(lane.configurations[c]);
        }
    }
    // The first rounds go in step: every node loads, then every node runs,
    // so that each run follows the other nodes' loads every time the check
    // runs; the later rounds run free, at random moments.
    constexpr int kRoundsInStep = 10;
    // Counts only the node threads. The thread that runs the check is not a party and must not
    // call Wait.
    Barrier barrier(kNodes);
    // Holds the threads back until all have been created, so the first does not get through its
    // work before the last exists.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < kNodes; ++k) {
        threads.emplace_back([&, k] {
            Lane& lane = lanes[static_cast<std::size_t>(k)];
            TolvWorkFlow::IWorkNode* node = lane.node->get();
            while (!go.load()) std::this_thread::yield();
            // A lane that failed keeps its place in the rounds in step, so
            // that the others are not left waiting.
            for (int round = 0; round < kRounds && (round < kRoundsInStep || lane.failure.empty()); ++round) {
                // Alternates between the two configurations, so every load has to change
                // something, and a run that still writes the previous round's pairs is noticed.
                const int c = round % 2;
                const std::string path = "validator/node-" + std::to_string(k) + "-" + std::to_string(c);
                const bool inStep = round < kRoundsInStep;
                const bool loaded = node->LoadState(String(path.c_str()));
                // In step, no node starts its run before all of them have loaded. State shared
                // between nodes would by then hold the last load, and the other runs would show
                // it.
                if (inStep) barrier.Wait();
                if (!loaded && lane.failure.empty())
                    lane.failure = "node " + std::to_string(k) + ": LoadState answers false";
                const std::size_t from = PutCount(world);
                node->StartWork(String("start"));
                const Puts wrote = PutsOfThisThread(world, from);
                const Puts expected = PairsOf(lane.configurations[c]);
                // Only the lane's first failure is kept, as later ones may just follow from it.
                if (wrote != expected && lane.failure.empty()) {
                    lane.failure = "node " + std::to_string(k) + " of " + std::to_string(kNodes) +
                                   " working at once, round " + std::to_string(round + 1) + ": its run wrote " +
                                   DescribeRun(wrote) + ", expected its own configuration " + DescribeRun(expected);
                }
                String name;
                node->GetInstanceName(name);
                if (lane.failure.empty() && lane.configurations[c].instanceName != name.text) {
                    lane.failure = "node " + std::to_string(k) + ": GetInstanceName gives " + Quoted(name.text) +
                                   ", expected " + Quoted(lane.configurations[c].instanceName);
                }
                if (!lane.failure.empty() && !lane.marked) {
                    lane.marked = true;
                    lane.failure += inStep ? " (in a round run in step: every node loaded, then every node ran)"
                                           : " (in a round run free: the moment depends on timing)";
                }
                // The second meeting keeps a quick node from loading its next configuration while
                // others are still in this round's run.
                if (inStep) barrier.Wait();
            }
            // Releases the node on its own thread, possibly while other nodes are still running,
            // so the end of a life is also tried side by side.
            lane.node->Release();
        });
    }
    go.store(true);
    // The joins run under a limit of 20000 ms, so that a deadlock among the nodes ends in a report
    // instead of a validator that hangs.
    if (!FinishesWithin(20000, [&] {
            for (std::thread& thread : threads) thread.join();
        })) {
        t.Abandon("nodes working at once on several threads did not finish within 20 s");
    }
    world.log.Pause(false);
    // The lanes are read only after the joins, when no thread writes to them any more. Each lane
    // passes on at most one failure.
    for (const Lane& lane : lanes) {
        if (!lane.failure.empty()) t.Fail(lane.failure);
    }
}

}  // namespace TolvValidate
