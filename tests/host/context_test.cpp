// The reference context: which objects it answers, who owns them, and the
// pluggable renderer factory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/reference_context.h"
#include "tests/support/temp_folder.h"

namespace {

using TolvHost::CipherSettings;
using TolvHost::LogSink;
using TolvHost::RecordingFlashRenderer;
using TolvHost::ReferenceContext;
using TolvWorkFlow::IWorkFlowObject;
using TolvWorkFlow::String;

// Pairs the name a context is asked for with the one interface name, among those tested, that the
// object answers to.
struct TypeCase {
    const char* type;
    const char* interfaceName;
};
const TypeCase kTypes[] = {
    {"Dictionary", "IDictionary"},
    {"Logger", "ILogger"},
    {"FlashRenderer", "IFlashRenderer"},
    {"FileSystem", "IFileSystem"},
};

TEST(ReferenceContext, AnswersOneSharedAndNewMadeObjectsOfEachType) {
    LogSink log;
    ReferenceContext context(&log);
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(c.type);
        // The second request below must give the same pointer: the context keeps one shared object
        // for each type.
        IWorkFlowObject* shared = context.GetGlobalObject(String(c.type));
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(context.GetGlobalObject(String(c.type)), shared);
        EXPECT_EQ(shared->GetInterface(String(c.interfaceName)), shared);
        String typeName;
        shared->GetTypeName(typeName);
        EXPECT_STREQ(typeName.text, c.type);

        // Two requests must give two objects, both distinct from the shared one, so that state set
        // in one cannot show in another.
        IWorkFlowObject* a = context.CreateObject(String(c.type));
        IWorkFlowObject* b = context.CreateObject(String(c.type));
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a, b);
        EXPECT_NE(a, shared);
        EXPECT_EQ(a->GetInterface(String(c.interfaceName)), a);
        for (const TypeCase& other : kTypes) {
            // Compares pointers, not texts. That is enough here because both come from the same
            // table, so a type equals itself alone.
            if (other.type != c.type) {
                EXPECT_EQ(a->GetInterface(String(other.interfaceName)), nullptr);
            }
        }
        EXPECT_EQ(a->GetInterface(String("IWorkNode")), nullptr);
        // One trailing space is enough to be refused: interface names are matched whole, not by
        // their beginning.
        EXPECT_EQ(a->GetInterface(String(std::string(c.interfaceName).append(" ").c_str())), nullptr);
        // Made objects are freed by Release (the sanitizer build sees leaks);
        // a shared one survives any number of them.
        a->Release();
        b->Release();
        shared->Release();
        shared->Release();
        // A call after two releases shows the shared object still works; its life does not depend
        // on how often callers release it.
        EXPECT_TRUE(shared->GetTypeName(typeName));
    }
}

TEST(ReferenceContext, AnswersNoneForOtherTypes) {
    ReferenceContext context(nullptr);
    // Names must match exactly: another case, a trailing space and the empty name all give null.
    // The null log is accepted as well.
    for (const char* type : {"dictionary", "Dictionary ", "", "WorkNode", "Brimvale"}) {
        EXPECT_EQ(context.GetGlobalObject(String(type)), nullptr) << type;
        EXPECT_EQ(context.CreateObject(String(type)), nullptr) << type;
    }
}

TEST(ReferenceContext, TheRendererFactoryIsPluggable) {
    ReferenceContext context(nullptr);
    int made = 0;
    // The counter is captured by reference, so it must outlive the factory's last call. The object
    // is created as kMade because the caller frees it with Release.
    context.SetFlashRendererFactory([&made](ReferenceContext&) -> IWorkFlowObject* {
        ++made;
        return new RecordingFlashRenderer(TolvHost::Ownership::kMade);
    });
    IWorkFlowObject* renderer = context.CreateObject(String("FlashRenderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(made, 1);
    renderer->Release();
    // The global renderer is not made by the factory.
    context.GetGlobalObject(String("FlashRenderer"));
    EXPECT_EQ(made, 1);

    // A null factory brings back the built-in one: a renderer is still made, but the counter stays
    // at 1.
    context.SetFlashRendererFactory(nullptr);
    renderer = context.CreateObject(String("FlashRenderer"));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(made, 1);
    renderer->Release();
}

TEST(ReferenceContext, MadeDictionariesLogToTheHostLogAndUseItsCipherSettings) {
    TolvTesting::TempFolder folder;
    LogSink log;
    ReferenceContext context(&log);
    // Set before the dictionary is made, so that it takes the cheap key derivation; the sealed
    // file below shows that it did.
    context.SetCipherSettings(CipherSettings::Minimum());
    // GetInterface answers the same object, so the created pointer need not be kept: the Release
    // at the end goes through the interface.
    auto* dictionary = static_cast<TolvWorkFlow::IDictionary*>(
        context.CreateObject(String("Dictionary"))->GetInterface(String("IDictionary")));
    const std::string missing = folder.File("missing.json");
    EXPECT_FALSE(dictionary->LoadState(String(missing.c_str())));
    // The path of the missing file in the log's last error shows that the dictionary writes to the
    // log given to the context.
    EXPECT_THAT(log.LastErrorLine(), ::testing::HasSubstr(missing));

    const std::string sealed = folder.File("sealed.json");
    dictionary->SetEncryptionKey(String("k"));
    ASSERT_TRUE(dictionary->SaveState(String(sealed.c_str())));
    const std::string content = TolvTesting::ReadFile(sealed);
    // Guards the index below. Comparing one byte with the whole setting holds while the minimum
    // opsLimit is under 256.
    ASSERT_GT(content.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(content[12]), CipherSettings::Minimum().opsLimit);  // opslimit, low byte
    dictionary->Release();
}

// Entries handed over for a path reach the next made dictionary that loads
// that path under the same key, once, without the file being read (here
// there is none); another path or key reads the file as ever.
TEST(ReferenceContext, HandedOverEntriesAreTakenOnceForTheSamePathAndKey) {
    TolvTesting::TempFolder folder;
    LogSink log;
    ReferenceContext context(&log);
    const std::string path = folder.File("absent.json");
    // Builds the entries and the key afresh for each case, since the entries are moved away by the
    // offer. An empty text gives a key of length 0, which stands for no key.
    auto offer = [&](const char* keyText) {
        TolvHost::JsonDictionary::Entries entries;
        entries.Store("k", std::string("handed"), false);
        TolvHost::SecretKey key;
        key.Assign(keyText, std::char_traits<char>::length(keyText));
        context.HandOver().Offer(path, key, std::move(entries));
    };
    struct Case {
        const char* offeredKey;
        const char* loadKey;
        const char* loadPath;
        bool taken;
    };
    // An empty loadPath means the offered path. The refused cases differ in one thing each: the
    // key left out, one letter of it in another case, or the path.
    const Case cases[] = {
        {"", "", "", true},
        {"secret", "secret", "", true},
        {"secret", "", "", false},
        {"secret", "secreT", "", false},
        {"", "", "other.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offeredKey) + "/" + c.loadKey + "/" + c.loadPath);
        offer(c.offeredKey);
        auto* made = context.CreateObject(String("Dictionary"));
        auto* dictionary = static_cast<TolvWorkFlow::IDictionary*>(made->GetInterface(String("IDictionary")));
        // The key is set before the load because the offer is matched by path and key together.
        dictionary->SetEncryptionKey(String(c.loadKey));
        const std::string file = c.loadPath[0] != '\0' ? folder.File(c.loadPath) : path;
        // No file exists at either path, so a load that succeeds can have got its entries from the
        // offer alone.
        EXPECT_EQ(dictionary->LoadState(String(file.c_str())), c.taken);
        String value;
        EXPECT_EQ(dictionary->GetString(String("k"), value), c.taken);
        if (c.taken) {
            EXPECT_STREQ(value.text, "handed");
            EXPECT_FALSE(dictionary->LoadState(String(file.c_str())));  // once only
        }
        made->Release();
        // Drops whatever a refused case left waiting, so that the next case meets its own offer
        // and no other.
        context.HandOver().Clear();
    }
}

TEST(RecordingFlashRenderer, RecordsPutVariablesInOrderAndKeepsRootVariables) {
    // Lives on the stack, so it must not be released: Release would free a kMade object.
    RecordingFlashRenderer renderer(TolvHost::Ownership::kMade);
    renderer.PutVariable(String("a"), String("1"));
    // The percent sign must come back as written, which shows that values are not used as formats.
    renderer.PutVariable(String("b"), String("%s"));
    renderer.PutVariable(String("a"), String("2"));
    using Variable = RecordingFlashRenderer::Variable;
    // The second "a" is a record of its own and does not replace the first: the list is a history,
    // not a map.
    EXPECT_EQ(renderer.PutVariables(), (std::vector<Variable>{{"a", "1"}, {"b", "%s"}, {"a", "2"}}));

    // Starts with a text so that the empty result proves a missing variable clears the output
    // instead of leaving it alone.
    String out("old");
    renderer.GetVariable(String("missing"), out);
    EXPECT_STREQ(out.text, "");
    renderer.SetVariable(String("Name"), String("v"));
    renderer.GetVariable(String("Name"), out);
    EXPECT_STREQ(out.text, "v");
    renderer.Reset();
    renderer.GetVariable(String("Name"), out);
    EXPECT_STREQ(out.text, "");
}

TEST(RecordingFlashRenderer, DeliversCommandsToTheListenerSetLast) {
    struct Listener : TolvWorkFlow::IFlashEventListener {
        // Writes each event as command(argument); so that one comparison checks content, order and
        // number.
        void OnFlashEvent(std::int32_t, const String& command, const String& argument) override {
            heard += std::string(command.text) + "(" + argument.text + ");";
        }
        std::string heard;
    } first, second;
    // Declared after the listeners, so it is destroyed before them and never holds a pointer to a
    // dead one.
    RecordingFlashRenderer renderer(TolvHost::Ownership::kMade);
    // With no listener set the command is dropped, not queued: "Lost" is missing from what the
    // first listener hears.
    renderer.Deliver("Lost", "");
    renderer.SetEventListener(&first);
    renderer.Deliver("Notice", "PrepareVars");
    // Replaces the first listener rather than joining it, so "Done" reaches the second alone.
    renderer.SetEventListener(&second);
    renderer.Deliver("Notice", "Done");
    EXPECT_EQ(first.heard, "Notice(PrepareVars);");
    EXPECT_EQ(second.heard, "Notice(Done);");
}

}  // namespace
