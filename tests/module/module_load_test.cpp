// Loads the built module file the way a host does and drives it through
// the registry: creators, nodes, a run, the movie resource, unloading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/flash_renderer.h"
#include "framework/host_services.h"
#include "registry/work_flow_factory.h"
#include "framework/work_node.h"
#include "platform/win32.h"
#include "tests/support/plain_host_object.h"
#include "tests/support/plain_renderer.h"
#include "tests/support/temp_folder.h"

namespace {

using TolvWorkFlow::ByteBuffer;
using TolvWorkFlow::IFactoryObjectCreator;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::IWorkFlowContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;
using TolvWorkFlow::WorkFlowFactory;

using TolvTesting::PlainHostObject;

// Stands in for both the global and the node's own dictionary. Setters accept and drop what they
// are given and each getter reports failure, so a node initialized with it finds no stored
// configuration and a run has no pairs to write.
class Dictionary final : public PlainHostObject<TolvWorkFlow::IDictionary> {
public:
    Dictionary() : PlainHostObject("IDictionary") {}
    bool SetIntList(const String&, const IntArray&) override { return true; }
    bool SetStringList(const String&, const StringArray&) override { return true; }
    bool SetString(const String&, const String&) override { return true; }
    bool GetIntList(const String&, IntArray&) override { return false; }
    bool GetStringList(const String&, StringArray&) override { return false; }
    bool GetString(const String&, String&) override { return false; }
    bool GetEightByteValue(const String&, std::int64_t&) override { return false; }
    bool GetInt(const String&, std::int32_t&) override { return false; }
    std::int32_t GetValueType(const String&) override { return TolvWorkFlow::kValueTypeNone; }
    bool EndStateTransfer() override { return true; }
};

// Keeps only the text given to LogError; plain log lines and the log path are accepted and
// dropped.
class Logger final : public PlainHostObject<TolvWorkFlow::ILogger> {
public:
    Logger() : PlainHostObject("ILogger") {}
    bool SetLogPath(const char*) override { return true; }
    bool Log(const char*) override { return true; }
    // The comma expression appends the text first and then yields true as the result.
    bool LogError(const char*, const char* text) override { return errors.emplace_back(text), true; }
    std::vector<std::string> errors;
};

// Records each PutVariable as a name and value pair in call order, so an empty list shows that a
// run wrote nothing.
class Renderer final : public TolvTesting::PlainRenderer {
public:
    bool PutVariable(const String& name, const String& value) override {
        put.emplace_back(name.text, value.text);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> put;
};

// Keeps the buffer it is asked to write instead of writing a file.
class FileSystem final : public PlainHostObject<TolvWorkFlow::IFileSystem> {
public:
    FileSystem() : PlainHostObject("IFileSystem") {}
    // Hands the path back unexpanded, so a test can compare the recorded path with the literal
    // "$TEMP/..." text on every machine.
    bool ExpandPath(const String& path, String& out) override { return (out = path), true; }
    bool WriteBuffer(const String& path, const ByteBuffer& bytes) override {
        writtenPath = path.text;
        // Copies the bytes, so they can still be compared once the caller's buffer is gone.
        written.assign(bytes.data, bytes.data + bytes.length);
        return true;
    }
    std::string writtenPath;
    std::vector<unsigned char> written;
};

// Global and made objects are separate members, so a test can tell by the released flag which of
// them the node gave back. Those flags are read after the node is released, so the context has to
// outlive the node.
class Context final : public PlainHostObject<IWorkFlowContext> {
public:
    Context() : PlainHostObject("IWorkFlowContext") {}
    IWorkFlowObject* GetGlobalObject(const String& type) override {
        if (type == "Dictionary") return &globalDictionary;
        if (type == "FlashRenderer") return &globalRenderer;
        return nullptr;
    }
    // Made objects are handed out once each; the node owns them until Release.
    IWorkFlowObject* CreateObject(const String& type) override {
        // The same member is returned on every call, so two nodes sharing one context would share
        // their made objects; give each node its own context.
        if (type == "Dictionary") return &localDictionary;
        if (type == "Logger") return &logger;
        if (type == "FlashRenderer") return &configRenderer;
        if (type == "FileSystem") return &fileSystem;
        return nullptr;
    }
    Dictionary globalDictionary, localDictionary;
    Renderer globalRenderer, configRenderer;
    Logger logger;
    FileSystem fileSystem;
};

// Loading the module is what puts its type into the registry, so each test loads it afresh and
// looks the creator up by name.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = Win32::LoadLibraryA(TOLV_MODULE_PATH);
        // A fatal failure here skips the test body but TearDown still runs, which is why TearDown
        // checks the handle for null.
        ASSERT_NE(module_, nullptr) << "cannot load " << TOLV_MODULE_PATH;
        creator_ = WorkFlowFactory::FindCreator(String("Brimvale"));
        ASSERT_NE(creator_, nullptr);
    }
    void TearDown() override {
        if (module_ != nullptr) Win32::FreeLibrary(module_);
    }
    // Clears the handle so that TearDown does not free the module a second time. The creator
    // pointer is left as it was and must not be used after this call.
    void Unload() {
        Win32::FreeLibrary(module_);
        module_ = nullptr;
    }

    Win32::HMODULE module_ = nullptr;
    IFactoryObjectCreator* creator_ = nullptr;
};

TEST_F(ModuleTest, RegistersOneTypeWithNameVersionAndFlag) {
    StringArray names(10, 30);
    WorkFlowFactory::GetTypeNames(names);
    ASSERT_EQ(names.count, 1);
    EXPECT_TRUE(names.At(0) == "Brimvale");

    // Starts with a longer text so that a getter which only overwrote the first characters, or
    // kept the old length, would fail; the eight letters of the name must give length 8.
    String name("a text longer than the type name, to be replaced whole");
    creator_->GetTypeName(name);
    EXPECT_TRUE(name == "Brimvale");
    EXPECT_EQ(name.length, 8);

    String version;
    creator_->GetVersion(version);
    EXPECT_TRUE(version == "2.0.0.0");
    // The text has only 7 characters, so this pins the capacity of the string apart from its
    // length.
    EXPECT_EQ(version.capacity, 50);
    EXPECT_TRUE(creator_->QueryFlag());
}

TEST_F(ModuleTest, CreatorsAndNodesAreIndependent) {
    IWorkNode* first = creator_->CreateInstance();
    IWorkNode* second = creator_->CreateInstance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    IFactoryObjectCreator* cloneA = creator_->Clone();
    IFactoryObjectCreator* cloneB = creator_->Clone();
    ASSERT_NE(cloneA, nullptr);
    ASSERT_NE(cloneB, nullptr);
    EXPECT_NE(cloneA, cloneB);
    EXPECT_TRUE(cloneA->QueryFlag());
    // Released before the other clone is used, to show that the clones do not depend on each
    // other's lifetime.
    cloneA->Release();
    String name;
    cloneB->GetTypeName(name);
    EXPECT_TRUE(name == "Brimvale");
    IWorkNode* third = cloneB->CreateInstance();
    ASSERT_NE(third, nullptr);
    third->Release();
    cloneB->Release();

    // These two outlive both clones and the third node, so releasing those must not have disturbed
    // them.
    first->Release();
    second->Release();
}

TEST_F(ModuleTest, NodeRunsThroughTheHostAndGivesBackWhatItMade) {
    Context context;
    IWorkNode* node = creator_->CreateInstance();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->Initialize(&context));
    String error;
    node->GetLastError(error);
    EXPECT_TRUE(error == "") << error.text;

    // A run with nothing to write still counts as a success.
    EXPECT_TRUE(node->StartWork(String("start")));
    EXPECT_TRUE(context.globalRenderer.put.empty());  // no pairs configured
    EXPECT_FALSE(node->IsRunning());

    node->Release();
    EXPECT_TRUE(context.localDictionary.released);
    EXPECT_TRUE(context.logger.released);
    // Global objects are only borrowed from the host, so the node must leave them unreleased,
    // unlike the dictionary and logger it had made.
    EXPECT_FALSE(context.globalDictionary.released);
    EXPECT_FALSE(context.globalRenderer.released);
}

TEST_F(ModuleTest, CarriesTheConfigurationMovieAsResource3014) {
    const std::string file = TolvTesting::ReadFile(TOLV_CONFIG_MOVIE_PATH);
    const std::vector<unsigned char> movie(file.begin(), file.end());
    ASSERT_GT(movie.size(), 8u) << "cannot read " << TOLV_CONFIG_MOVIE_PATH;

    // Asks the registry for the handle instead of using the fixture's, so this also checks that
    // the type name leads to the module holding the resource.
    Win32::HMODULE handle = WorkFlowFactory::GetSharedLibrary(String("Brimvale"));
    ASSERT_NE(handle, nullptr);
    // The "#" prefix makes Windows read the rest as a decimal integer identifier, not as a
    // resource name.
    Win32::HRSRC found = Win32::FindResourceA(handle, "#3014", "GUI_INFO");
    ASSERT_NE(found, nullptr);
    // Must hold before the memcmp below, which reads movie.size() bytes from the resource.
    ASSERT_EQ(Win32::SizeofResource(handle, found), movie.size());
    const void* bytes = Win32::LockResource(Win32::LoadResource(handle, found));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, movie.data(), movie.size()), 0);

    // Configure writes exactly those bytes and one zero byte.
    Context context;
    IWorkNode* node = creator_->CreateInstance();
    node->Initialize(&context);
    // Configure has to work without a listener.
    EXPECT_TRUE(node->Configure(nullptr));
    EXPECT_EQ(context.fileSystem.writtenPath, "$TEMP/Brimvale/Config.swf");
    // Fatal on a mismatch because back() needs a non-empty vector and std::equal reads
    // movie.size() elements of it. A movie of 100 bytes must give 101 written, with the zero at
    // index 100.
    ASSERT_EQ(context.fileSystem.written.size(), movie.size() + 1);
    EXPECT_EQ(context.fileSystem.written.back(), 0);
    EXPECT_TRUE(std::equal(movie.begin(), movie.end(), context.fileSystem.written.begin()));
    node->Release();
    EXPECT_TRUE(context.fileSystem.released);
    EXPECT_TRUE(context.configRenderer.released);
}

// The registry is still usable once the module is gone, and must no longer offer its creator, its
// handle or its name.
TEST_F(ModuleTest, UnloadingWithdrawsTheType) {
    Unload();
    EXPECT_EQ(WorkFlowFactory::FindCreator(String("Brimvale")), nullptr);
    EXPECT_EQ(WorkFlowFactory::GetSharedLibrary(String("Brimvale")), nullptr);
    StringArray names(10, 30);
    WorkFlowFactory::GetTypeNames(names);
    EXPECT_EQ(names.count, 0);
}

// Needs no module and so no fixture. The count of 0 also relies on the tests before it having
// unloaded theirs, since the registry is shared by the whole process.
TEST(Registry, NullCreatorRegistersNothing) {
    TolvWorkFlow::WorkFlowFactory registration(nullptr);
    StringArray names(10, 30);
    WorkFlowFactory::GetTypeNames(names);
    EXPECT_EQ(names.count, 0);
    EXPECT_EQ(WorkFlowFactory::FindCreator(String("")), nullptr);
}

}  // namespace
