// The RunCounter module as a host meets it: loaded as a shared library by
// the reference host (TolvWorkFlow::TolvHost), nodes made by the registry,
// driven through their interface against real dictionary files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/module_loader.h"
#include "host/reference_context.h"
#include "registry/work_flow_factory.h"

namespace {

using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using Written = std::vector<std::pair<std::string, std::string>>;

// Keeps the exit names in the order they arrive, so a test can check how many runs left and
// through which exit.
struct ExitRecorder : TolvWorkFlow::IWorkListener {
    std::vector<std::string> exits;
    bool OnExit(IWorkNode*, const String& exitName) override {
        exits.push_back(exitName.text);
        return true;
    }
};

// Gives each test its own context, recorder and folder, while the module is loaded once for the
// suite. Nodes made through NewNode share that context, so what they write lands in one common
// record.
class RunCounterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loading the module runs its static registration, which is what lets FindCreator know
        // "RunCounter" later on.
        loader_ = new TolvHost::ModuleLoader;
        ASSERT_TRUE(loader_->LoadFile(RUN_COUNTER_MODULE)) << loader_->Failures().back().problem;
    }
    static void TearDownTestSuite() {
        // Runs after the last TearDown, so the nodes, whose code is in the module, have been
        // released before the loader goes.
        delete loader_;
        loader_ = nullptr;
    }

    void SetUp() override {
        // The random number keeps test processes that run side by side out of each other's
        // folders.
        folder_ =
            std::filesystem::temp_directory_path() / ("run-counter-test-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // Released here, while context_ still exists: a node's destructor gives back objects the
        // context made for it.
        for (IWorkNode* node : nodes_) node->Release();
        std::filesystem::remove_all(folder_);
    }

    // Makes a node ready to run: initialized, with the recorder as its listener, and noted in
    // nodes_ for TearDown, so tests never release one themselves. Null when the type is not
    // registered.
    IWorkNode* NewNode() {
        TolvWorkFlow::IFactoryObjectCreator* creator = TolvWorkFlow::WorkFlowFactory::FindCreator(String("RunCounter"));
        if (creator == nullptr) return nullptr;
        IWorkNode* node = creator->CreateInstance();
        node->Initialize(&context_);
        node->SetWorkListener(&exits_);
        nodes_.push_back(node);
        return node;
    }

    std::string File(const std::string& name, const std::string& content) {
        const std::string path = (folder_ / name).string();
        // The unnamed stream closes at the end of this statement, so the content is on disk before
        // the path is handed out.
        std::ofstream(path) << content;
        return path;
    }

    // Wraps entries in the dictionary file's outer form; with "" the file is valid but holds no
    // entry, which the defaults test uses.
    static std::string NodeFile(const std::string& entries) {
        return "{\"format\": \"tolv-dictionary\", \"version\": 1, \"entries\": {" + entries + "}}";
    }

    // The name and value pairs put so far, in order and with repeats, from whichever node wrote
    // them.
    Written PutVariables() {
        Written out;
        for (const auto& pair : context_.GlobalRenderer().PutVariables()) out.push_back(pair);
        return out;
    }

    static std::string LastError(IWorkNode* node) {
        String text;
        node->GetLastError(text);
        return text.text;
    }

    static TolvHost::ModuleLoader* loader_;
    TolvHost::ReferenceContext context_{nullptr, TolvHost::CipherSettings::Minimum()};
    ExitRecorder exits_;
    std::vector<IWorkNode*> nodes_;
    std::filesystem::path folder_;
};

TolvHost::ModuleLoader* RunCounterTest::loader_ = nullptr;

// Starts at 41, so the first run after a load writes "42" and cannot be mistaken for a node that
// began from nothing.
const char* const kVisits =
    "\"/WorkNodes/RunCounter/Count\": {\"type\": \"int-list\", \"value\": [41]},"
    "\"/WorkNodes/RunCounter/CounterName\": {\"type\": \"text\", \"value\": \"visits\"},"
    "\"/WorkNodes/RunCounter/InstanceName\": {\"type\": \"text\", \"value\": \"Visit counter\"}";

TEST_F(RunCounterTest, EachRunCountsOnFromTheLoadedCountAndWritesIt) {
    IWorkNode* node = NewNode();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->LoadState(String(File("visits.json", NodeFile(kVisits)).c_str()))) << LastError(node);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(node->StartWork(String("start")));
    // The renderer's record shows each put, while the dictionary checked below keeps just the last
    // value, "44", under the same name.
    EXPECT_EQ(PutVariables(), (Written{{"visits", "42"}, {"visits", "43"}, {"visits", "44"}}));
    String stored;
    ASSERT_TRUE(context_.GlobalDictionary().GetString(String("visits"), stored));
    EXPECT_STREQ(stored.text, "44");
    EXPECT_EQ(exits_.exits, (std::vector<std::string>{"done", "done", "done"}));
    EXPECT_EQ(LastError(node), "");
}

TEST_F(RunCounterTest, ASavedCountGoesOnInTheNextNodeThatLoadsIt) {
    IWorkNode* first = NewNode();
    ASSERT_TRUE(first->LoadState(String(File("visits.json", NodeFile(kVisits)).c_str())));
    // Takes the loaded 41 to 42, the number the saved file has to carry to the second node.
    first->StartWork(String("start"));
    const std::string saved = (folder_ / "saved.json").string();
    ASSERT_TRUE(first->SaveState(String(saved.c_str()))) << LastError(first);

    IWorkNode* second = NewNode();
    ASSERT_TRUE(second->LoadState(String(saved.c_str())));
    String name;
    second->GetInstanceName(name);
    EXPECT_STREQ(name.text, "Visit counter");
    second->StartWork(String("start"));
    // One record for both nodes: "42" is the first node's run and "43" the second's.
    EXPECT_EQ(PutVariables(), (Written{{"visits", "42"}, {"visits", "43"}}));
}

// A second file replaces the whole configuration: nothing of the first
// stays, what the file lacks takes the defaults.
TEST_F(RunCounterTest, ALoadReplacesEverythingAnEarlierLoadGave) {
    IWorkNode* node = NewNode();
    ASSERT_TRUE(node->LoadState(String(File("visits.json", NodeFile(kVisits)).c_str())));
    ASSERT_TRUE(node->LoadState(String(File("empty.json", NodeFile("")).c_str())));
    node->StartWork(String("start"));
    // Both halves of the pair prove the reset: "runs" is the default name, and "1" means the count
    // began at 0 and not at 41.
    EXPECT_EQ(PutVariables(), (Written{{"runs", "1"}}));
    String name;
    node->GetInstanceName(name);
    EXPECT_STREQ(name.text, "");
}

// Files the node cannot take: LoadState answers false, says so in the last
// error, and the configuration in force stays.
TEST_F(RunCounterTest, AFileThatCannotBeLoadedLeavesTheCountAsItWas) {
    const struct {
        const char* what;
        std::string content;  // empty: no file at all
    } cases[] = {
        {"no file", ""},
        {"not JSON", "{\"format\": "},
        {"another format", "{\"format\": \"other\", \"version\": 1, \"entries\": {}}"},
        {"a count of the wrong type",
         NodeFile("\"/WorkNodes/RunCounter/Count\": {\"type\": \"int-list\", \"value\": [\"many\"]}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sink of the previous round refers to that round's seen, which no longer exists, so
        // it is taken out before anything can be put.
        context_.GlobalRenderer().SetPutVariableSink(nullptr);
        IWorkNode* node = NewNode();
        // A good load first, so that there is a configuration for the failing load to leave alone.
        ASSERT_TRUE(node->LoadState(String(File("visits.json", NodeFile(kVisits)).c_str())));
        // Empty content stands for a file that is never created; the other cases write their
        // content to bad.json.
        const std::string path = c.content.empty() ? (folder_ / "missing.json").string() : File("bad.json", c.content);
        EXPECT_FALSE(node->LoadState(String(path.c_str())));
        EXPECT_NE(LastError(node).find(path), std::string::npos) << LastError(node);
        Written seen;
        context_.GlobalRenderer().SetPutVariableSink(
            [&](const String& name, const String& value) { seen.emplace_back(name.text, value.text); });
        node->StartWork(String("start"));
        // "visits" and 42 can only come from the earlier good load: had the failed one reset
        // anything, the pair would be "runs" and "1".
        EXPECT_EQ(seen, (Written{{"visits", "42"}}));
    }
}

TEST_F(RunCounterTest, AnyOtherEntryIsRefusedAndCountsNothing) {
    IWorkNode* node = NewNode();
    // The entry name is compared exactly: case, a trailing space and the name of the exit all make
    // it a different entry.
    for (const char* entry : {"", "Start", "done", "start "}) {
        EXPECT_FALSE(node->StartWork(String(entry))) << entry;
    }
    EXPECT_TRUE(PutVariables().empty());
    EXPECT_TRUE(exits_.exits.empty());
    node->StartWork(String("start"));
    // The count is 1 and not 5, so the four refused calls left it alone.
    EXPECT_EQ(PutVariables(), (Written{{"runs", "1"}}));
}

TEST_F(RunCounterTest, ASealedFileLoadsOnlyUnderItsKey) {
    IWorkNode* writer = NewNode();
    // The key is set before SaveState, as the private dictionary does the sealing when it writes.
    ASSERT_TRUE(writer->SetEncryptionKey(String("counter key")));
    writer->StartWork(String("start"));
    const std::string sealed = (folder_ / "sealed.json").string();
    ASSERT_TRUE(writer->SaveState(String(sealed.c_str()))) << LastError(writer);
    std::ifstream in(sealed);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This text is part of the count's entry name and would stand readable in an unsealed file.
    EXPECT_EQ(text.find("RunCounter/Count"), std::string::npos) << "saved in the clear";

    IWorkNode* without = NewNode();
    // The only difference from the node below is the missing key, so the refusal comes from that.
    EXPECT_FALSE(without->LoadState(String(sealed.c_str())));
    IWorkNode* with = NewNode();
    ASSERT_TRUE(with->SetEncryptionKey(String("counter key")));
    ASSERT_TRUE(with->LoadState(String(sealed.c_str()))) << LastError(with);
    with->StartWork(String("start"));
    // The writer's run gives "1"; the node with the key goes on from the sealed count and gives
    // "2".
    EXPECT_EQ(PutVariables(), (Written{{"runs", "1"}, {"runs", "2"}}));
}

TEST_F(RunCounterTest, ConfigureIsRefusedWithAReason) {
    IWorkNode* node = NewNode();
    // A null listener will do, since Configure refuses without looking at it.
    EXPECT_FALSE(node->Configure(nullptr));
    EXPECT_NE(LastError(node), "");
}

}  // namespace
