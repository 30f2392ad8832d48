// The real module against the reference host objects: a node loads what
// tolv new writes and saves it back byte for byte; the module loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "host/json_dictionary.h"
#include "host/module_loader.h"
#include "host/reference_context.h"
#include "tests/support/process_memory.h"
#include "tests/support/temp_folder.h"

namespace {

using TolvHost::CipherSettings;
using TolvHost::LogSink;
using TolvHost::ModuleLoader;
using TolvHost::ReferenceContext;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using TolvWorkFlow::WorkFlowFactory;

// The example serves both as input and as the expected output, so the tests that save it again
// compare whole files. They write to a temporary folder and leave the example itself unchanged.
const std::string kExampleNode = std::string(TOLV_EXAMPLES) + "/welcome.node.json";

// Gives each test a loaded module and a host context. Loading the module registers a creator under
// "Brimvale" in the process-wide WorkFlowFactory, where NewNode finds it. Tests release their
// nodes themselves, before TearDown unloads the module that holds the nodes' code.
class NodeWithHost : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running. The message after << is evaluated
        // only on failure, so back() is not called on an empty list after a good load.
        ASSERT_TRUE(loader_.LoadFile(TOLV_MODULE_PATH)) << loader_.Failures().back().problem;
        context_.SetCipherSettings(CipherSettings::Minimum());
    }
    // Runs before the members are destroyed, so the module is unloaded while the context and the
    // log still exist.
    void TearDown() override { loader_.UnloadAll(); }

    // Returns an initialised node that the caller must Release, or nullptr when no creator is
    // registered. The checks are EXPECT rather than ASSERT because ASSERT can't be used in a
    // function that returns a value.
    IWorkNode* NewNode() {
        auto* creator = WorkFlowFactory::FindCreator(String("Brimvale"));
        EXPECT_NE(creator, nullptr);
        if (creator == nullptr) return nullptr;
        IWorkNode* node = creator->CreateInstance();
        // The node works against the fixture's context_, so its errors end up in log_. The last
        // error is read straight after this call to catch a service the node asked for and did not
        // get.
        node->Initialize(&context_);
        String error;
        node->GetLastError(error);
        EXPECT_STREQ(error.text, "");  // the context supplies everything the node asks for
        return node;
    }

    TempFolder folder_;
    LogSink log_;
    // Takes the address of log_, so it must stay declared after it: members are built in this
    // order and destroyed in reverse.
    ReferenceContext context_{&log_};
    ModuleLoader loader_;
};

// The example was written by tolv new; the node's own save gives the same bytes.
TEST_F(NodeWithHost, ANodeLoadsWhatTolvNewWroteAndSavesTheSameFile) {
    IWorkNode* node = NewNode();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->LoadState(String(kExampleNode.c_str())));
    String instance;
    node->GetInstanceName(instance);
    EXPECT_STREQ(instance.text, "Welcome screen");
    const std::string saved = folder_.File("saved.json");
    ASSERT_TRUE(node->SaveState(String(saved.c_str())));
    // Compares bytes, not parsed JSON, so a change in key order or white space alone fails the
    // test.
    EXPECT_EQ(ReadFile(saved), ReadFile(kExampleNode));
    node->Release();
}

TEST_F(NodeWithHost, AnEncipheredConfigurationComesBackWhole) {
    IWorkNode* writer = NewNode();
    ASSERT_TRUE(writer->LoadState(String(kExampleNode.c_str())));
    // The key is set after the load because the example is plain, and a plain file is refused
    // while a key is set. It takes effect at the save that follows.
    ASSERT_TRUE(writer->SetEncryptionKey(String("k3y")));
    const std::string sealed = folder_.File("sealed.json");
    ASSERT_TRUE(writer->SaveState(String(sealed.c_str())));
    writer->Release();

    // A second node, so the values can come only from the sealed file and not from what the writer
    // still held.
    IWorkNode* reader = NewNode();
    // The refused load must leave the node usable: the same node then takes the key and loads the
    // same file.
    EXPECT_FALSE(reader->LoadState(String(sealed.c_str())));  // no key yet
    ASSERT_TRUE(reader->SetEncryptionKey(String("k3y")));
    ASSERT_TRUE(reader->LoadState(String(sealed.c_str())));
    ASSERT_TRUE(reader->SetEncryptionKey(String("")));
    const std::string plain = folder_.File("plain.json");
    ASSERT_TRUE(reader->SaveState(String(plain.c_str())));
    EXPECT_EQ(ReadFile(plain), ReadFile(kExampleNode));
    reader->Release();
}

TEST_F(NodeWithHost, AFailedLoadReachesTheHostLogWithTheReason) {
    IWorkNode* node = NewNode();
    // File only builds the path here; nothing creates the file, so the load fails at opening it.
    const std::string missing = folder_.File("missing.json");
    EXPECT_FALSE(node->LoadState(String(missing.c_str())));
    String error;
    node->GetLastError(error);
    EXPECT_STREQ(error.text, "Failed to load the configuration file.");
    EXPECT_THAT(log_.LastErrorLine(), ::testing::HasSubstr("Brimvale//ErrorMsg: Failed to load"));
    node->Release();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// A sealed node file under key whose one value is the probe's plain text
// (after filler: a freed block's first bytes become the allocator's own
// links), written by a child process, so that this one never holds it.
void WriteSealedProbeNodeInAChild(const std::string& file, const TolvTesting::Probe& probe, const char* key) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The plain text is built after the fork, in the child's own copy of memory. The parent
        // keeps only the probe's flipped form.
        const std::string plain = std::string(32, '.') + probe.Plain();
        TolvHost::JsonDictionary d(nullptr, TolvHost::Ownership::kMade, CipherSettings::Minimum());
        d.SetEncryptionKey(String(key));
        TolvWorkFlow::StringArray names(4, 30), values(4, 30);
        TolvWorkFlow::IntArray flags(4, 30);
        names.Append(String("secret"));
        values.Append(String(plain.c_str()));
        flags.Append(0);
        // A node file holds its pairs as four parallel lists: index i of names, name flags, values
        // and value flags makes up one pair. Flag 0 marks literal text rather than a dictionary
        // key, so one flags array serves both sides of this single pair.
        d.SetString(String("/WorkNodes/Brimvale/InstanceName"), String("Probe"));
        d.SetStringList(String("/WorkNodes/Brimvale/FlashVariable"), names);
        d.SetIntList(String("/WorkNodes/Brimvale/FlashVariableInDict"), flags);
        d.SetStringList(String("/WorkNodes/Brimvale/Value"), values);
        d.SetIntList(String("/WorkNodes/Brimvale/ValueInDict"), flags);
        ::_exit(d.SaveState(String(file.c_str())) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so WIFEXITED comes first; a child
    // ended by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A value a node deciphered is gone from the process once the node lets
// its configuration go: released, or replaced by a later load (the
// replaced configuration kept for reuse holds no text of it either).
TEST_F(NodeWithHost, DecipheredValuesAreGoneOnceTheNodeReleasesOrReplacesThem) {
    TolvTesting::Probe probe{"Ob`ld,Qsnad,"};
    for (char c : std::string("u7Kd3Wm9")) probe.flipped += c;
    // If the text were already in memory, finding it later would say nothing about the node.
    ASSERT_FALSE(TolvTesting::InMemory(probe)) << "the probe is in memory before any load";
    const std::string sealed = folder_.File("probe.json");
    WriteSealedProbeNodeInAChild(sealed, probe, "k3y");
    // The ASSERT is allowed because this lambda returns void; when it fails it leaves only the
    // lambda.
    const auto load = [](IWorkNode*& node, const std::string& file) {
        ASSERT_TRUE(node->LoadState(String(file.c_str())));
    };
    const std::string other = folder_.File("other.json");  // another sealed file, under the same key
    const std::string empty = folder_.File("empty.json");  // one of no pairs: the probe's pair is past its end
    {
        IWorkNode* writer = NewNode();
        load(writer, kExampleNode);
        ASSERT_TRUE(writer->SetEncryptionKey(String("k3y")));
        ASSERT_TRUE(writer->SaveState(String(other.c_str())));
        writer->Release();
        // A node that never loaded anything saves a configuration without pairs. Loading that over
        // the probe's single pair tests that entries beyond the new length are cleared too, not
        // just overwritten ones.
        IWorkNode* blank = NewNode();
        ASSERT_TRUE(blank->SetEncryptionKey(String("k3y")));
        ASSERT_TRUE(blank->SaveState(String(empty.c_str())));
        blank->Release();
    }
    const struct {
        const char* name;
        int sealedLoads;  // one, or twice (the second into the spare of the first)
        // Takes the pointer by reference so that the releasing case can set it to null for the
        // loop below.
        std::function<void(IWorkNode*&)> letGo;
    } cases[] = {
        {"released", 1, [](IWorkNode*& node) { node->Release(), node = nullptr; }},
        {"another file loaded over it", 1, [&](IWorkNode*& node) { load(node, other); }},
        {"loaded twice, then another file", 2, [&](IWorkNode*& node) { load(node, other); }},
        {"a file of fewer pairs loaded over it", 1, [&](IWorkNode*& node) { load(node, empty); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IWorkNode* node = NewNode();
        ASSERT_TRUE(node->SetEncryptionKey(String("k3y")));
        for (int i = 0; i < c.sealedLoads; ++i) load(node, sealed);
        // Proves that the search can find a loaded value; without it, a search that never finds
        // anything would pass the check after letGo.
        ASSERT_TRUE(TolvTesting::InMemory(probe)) << "the loaded value is not found: the search finds nothing";
        c.letGo(node);
        EXPECT_FALSE(TolvTesting::InMemory(probe));
        // The first case has already released its node and nulled the pointer, so it must not be
        // released twice.
        if (node != nullptr) node->Release();
    }
}

#endif

TEST(ModuleLoader, LoadsTheModulesOfAFolderAndReportsTheOnesThatFail) {
    TempFolder folder;
    std::filesystem::copy_file(TOLV_MODULE_PATH, folder.File("Brimvale.so"));
    // Has the module suffix but is no library, so it must show up in Failures. The text file below
    // must be passed over: it appears in neither list.
    TolvTesting::WriteFile(folder.File("broken.so"), "not a module");
    TolvTesting::WriteFile(folder.File("notes.txt"), "not a module either");
    {
        ModuleLoader loader;
        std::string error;
        // One bad module does not fail the folder: the call still returns true and the bad file is
        // reported separately. It returns false for a folder that does not exist, as the end of
        // the test shows.
        ASSERT_TRUE(loader.LoadDirectory(folder.Path().string(), &error)) << error;
        ASSERT_EQ(loader.LoadedFiles().size(), 1u);
        EXPECT_EQ(loader.LoadedFiles()[0], folder.File("Brimvale.so"));
        ASSERT_EQ(loader.Failures().size(), 1u);
        EXPECT_EQ(loader.Failures()[0].file, folder.File("broken.so"));
        EXPECT_NE(WorkFlowFactory::FindCreator(String("Brimvale")), nullptr);
    }
    // Unloading withdrew the registration.
    EXPECT_EQ(WorkFlowFactory::FindCreator(String("Brimvale")), nullptr);

    ModuleLoader loader;
    std::string error;
    EXPECT_FALSE(loader.LoadDirectory(folder.File("absent"), &error));
    EXPECT_FALSE(error.empty());
}

TEST(ModuleLoader, SkipsTheHostLibraryInTheModuleFolder) {
    ModuleLoader loader;
    std::string error;
    const std::string folder = std::filesystem::path(TOLV_MODULE_PATH).parent_path().string();
    ASSERT_TRUE(loader.LoadDirectory(folder, &error)) << error;
    for (const std::string& file : loader.LoadedFiles()) {
        EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("libTolvWorkFlow")));
        EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("libTolvHost")));
    }
    // Keeps the loop above from passing on an empty list: the folder's real module must have been
    // loaded.
    EXPECT_NE(WorkFlowFactory::FindCreator(String("Brimvale")), nullptr);
}

}  // namespace
