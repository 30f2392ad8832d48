// The real module against the reference host objects: a node loads what
// tolv new writes and saves it back byte for byte; the module loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "host/module_loader.h"
#include "host/reference_context.h"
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

const std::string kExampleNode = std::string(TOLV_EXAMPLES) + "/welcome.node.json";

class NodeWithHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loader_.LoadFile(TOLV_MODULE_PATH)) << loader_.Failures().back().problem;
        context_.SetCipherSettings(CipherSettings::Minimum());
    }
    void TearDown() override { loader_.UnloadAll(); }

    IWorkNode* NewNode() {
        auto* creator = WorkFlowFactory::FindCreator(String("Brimvale"));
        EXPECT_NE(creator, nullptr);
        if (creator == nullptr) return nullptr;
        IWorkNode* node = creator->CreateInstance();
        node->Initialize(&context_);
        String error;
        node->GetLastError(error);
        EXPECT_STREQ(error.text, "");  // the context supplies everything the node asks for
        return node;
    }

    TempFolder folder_;
    LogSink log_;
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
    EXPECT_EQ(ReadFile(saved), ReadFile(kExampleNode));
    node->Release();
}

TEST_F(NodeWithHost, AnEncipheredConfigurationComesBackWhole) {
    IWorkNode* writer = NewNode();
    ASSERT_TRUE(writer->LoadState(String(kExampleNode.c_str())));
    ASSERT_TRUE(writer->SetEncryptionKey(String("k3y")));
    const std::string sealed = folder_.File("sealed.json");
    ASSERT_TRUE(writer->SaveState(String(sealed.c_str())));
    writer->Release();

    IWorkNode* reader = NewNode();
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
    const std::string missing = folder_.File("missing.json");
    EXPECT_FALSE(node->LoadState(String(missing.c_str())));
    String error;
    node->GetLastError(error);
    EXPECT_STREQ(error.text, "Failed to load the configuration file.");
    EXPECT_THAT(log_.LastErrorLine(), ::testing::HasSubstr("Brimvale//ErrorMsg: Failed to load"));
    node->Release();
}

TEST(ModuleLoader, LoadsTheModulesOfAFolderAndReportsTheOnesThatFail) {
    TempFolder folder;
    std::filesystem::copy_file(TOLV_MODULE_PATH, folder.File("Brimvale.so"));
    TolvTesting::WriteFile(folder.File("broken.so"), "not a module");
    TolvTesting::WriteFile(folder.File("notes.txt"), "not a module either");
    {
        ModuleLoader loader;
        std::string error;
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
    EXPECT_NE(WorkFlowFactory::FindCreator(String("Brimvale")), nullptr);
}

}  // namespace
