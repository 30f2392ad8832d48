// Saving and loading the configuration through the local dictionary, and
// handing it the encryption key.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/node/node_fixture.h"

namespace TolvTesting {
namespace {

using Brimvale::BrimvaleNode;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Persistence = NodeFixture;

// No two fields are equal and the flag lists mirror each other, {0, 1} against {1, 0}, so a save
// or load that swapped two fields of the same type would fail the comparisons below.
const Configuration kKitchen{"Kitchen", {"a", "b"}, {0, 1}, {"x", "y"}, {1, 0}};

// ElementsAre matches the whole list, so the test fixes the order of the calls and also that
// nothing else is recorded. Seven lines are expected: five setters, then SaveState, then
// EndStateTransfer. An extra call or a setter after SaveState fails it.
TEST_F(Persistence, SaveWritesTheFiveKeysInOrderThenSavesAndEndsTheTransfer) {
    Initialize();
    Load(kKitchen);
    EXPECT_TRUE(node->SaveState(String("out.cfg")));
    EXPECT_THAT(host.Lines(),
                ElementsAre(R"(localDictionary.SetString("/WorkNodes/Brimvale/InstanceName", "Kitchen"))",
                            R"(localDictionary.SetStringList("/WorkNodes/Brimvale/FlashVariable", ["a", "b"]))",
                            R"(localDictionary.SetIntList("/WorkNodes/Brimvale/FlashVariableInDict", [0, 1]))",
                            R"(localDictionary.SetStringList("/WorkNodes/Brimvale/Value", ["x", "y"]))",
                            R"(localDictionary.SetIntList("/WorkNodes/Brimvale/ValueInDict", [1, 0]))",
                            R"(localDictionary.SaveState("out.cfg"))", "localDictionary.EndStateTransfer()"));
}

TEST_F(Persistence, LoadLogsThePathLiterallyThenReadsTheFiveKeysInOrder) {
    Initialize();
    const char* path = "C:\\cfg\\100%s %d.cfg";  // a path is text, never a format
    // The file has to be in place before LoadState runs, because the load is expected to succeed
    // and to yield kKitchen.
    host.world.PutDictionaryFile(path, ToEntries(kKitchen));
    EXPECT_TRUE(node->LoadState(String(path)));
    const std::string p = path;
    EXPECT_THAT(host.Lines(), ElementsAre("logger.Log(" + Quoted("Loading state from file: " + p) + ")",
                                          "localDictionary.LoadState(" + Quoted(p) + ")",
                                          R"(localDictionary.GetString("/WorkNodes/Brimvale/InstanceName"))",
                                          R"(localDictionary.GetStringList("/WorkNodes/Brimvale/FlashVariable"))",
                                          R"(localDictionary.GetIntList("/WorkNodes/Brimvale/FlashVariableInDict"))",
                                          R"(localDictionary.GetStringList("/WorkNodes/Brimvale/Value"))",
                                          R"(localDictionary.GetIntList("/WorkNodes/Brimvale/ValueInDict"))",
                                          "localDictionary.EndStateTransfer()"));
    // Saved() runs after the recorded lines have been checked, so whatever calls it makes cannot
    // disturb the exact list above.
    EXPECT_EQ(Saved(), kKitchen);
}

// Selects which node method a row of the failure table calls.
enum class Operation { kLoad, kSave, kKey };

// One row of the failure table. The row gives the conditions, the operation and all that should be
// seen afterwards: the message, the calls and, when there is a dictionary, an unchanged
// configuration.
struct PersistenceFailure {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest accepts in names, which rules out blanks.
    const char* what;
    Operation operation;
    // When false the dictionary is made unavailable before Initialize, and dictionaryAnswer is not
    // read.
    bool hasDictionary;
    bool dictionaryAnswer;  // of LoadState, SaveState or SetEncryptionKey
    // Compared with LastError() as a whole, so it must match the node's text letter for letter.
    const char* message;
    std::vector<std::string> calls;  // every call the operation makes
};

// TEST_P needs a fixture that also carries the parameter interface; GetParam() then returns the
// row being run.
class PersistenceFailures : public NodeFixture, public ::testing::WithParamInterface<PersistenceFailure> {};

TEST_P(PersistenceFailures, ReportAnswerFalseAndKeepTheConfiguration) {
    const PersistenceFailure& c = GetParam();
    // This comes before Initialize so that the node already finds no dictionary while it starts
    // up.
    if (!c.hasDictionary) host.world.made["Dictionary"] = Availability::kMissing;
    Initialize();
    if (c.hasDictionary) {
        // The configuration is loaded while the dictionary still accepts, since a refusal set
        // earlier would stop this load too. It also gives the node the name Kitchen, which shows
        // up in the expected error keys.
        Load(kKitchen);
        MemoryDictionary& dictionary = *host.LocalDictionary();
        // All three refusals get the same value, because a row runs just one operation and the
        // other two flags then have no effect on it.
        dictionary.refuseLoad = dictionary.refuseSave = dictionary.refuseKey = !c.dictionaryAnswer;
    }

    // Starting from true means that an operation without a case in the switch fails the check for
    // false below.
    bool answer = true;
    switch (c.operation) {
    case Operation::kLoad: answer = node->LoadState(String("in.cfg")); break;
    case Operation::kSave: answer = node->SaveState(String("out.cfg")); break;
    case Operation::kKey: answer = node->SetEncryptionKey(String("secret")); break;
    }
    EXPECT_FALSE(answer);
    EXPECT_EQ(LastError(), c.message);
    // The lists also show where a failure stops. After a refused load no key is read, and after a
    // refused load or save no EndStateTransfer follows.
    EXPECT_EQ(host.Lines(), c.calls);

    if (c.hasDictionary) {
        MemoryDictionary& dictionary = *host.LocalDictionary();
        // The refusals are lifted first, so that Saved() shows what the node holds and is not
        // itself hindered by the dictionary. Rows without a dictionary skip this, as no
        // configuration was loaded in them.
        dictionary.refuseLoad = dictionary.refuseSave = dictionary.refuseKey = false;
        EXPECT_EQ(Saved(), kKitchen);
    }
}

// The part between the two slashes is the instance name, which is empty here because nothing was
// loaded. Rows that loaded kKitchen expect Brimvale/Kitchen/ErrorMsg instead.
const std::string kNoDictionaryLine =
    R"(logger.LogError("Brimvale//ErrorMsg", "Local dictonary object does not exist"))";
// The path is logged before the dictionary is looked at, so this line is expected even in the row
// that has none.
const std::string kLoadLine = R"(logger.Log("Loading state from file: in.cfg"))";

// Each operation has two rows, one without a dictionary and one with a dictionary that refuses.
// Where two raw strings stand side by side without a comma they form a single expected line; a
// comma between them would turn it into two and break the count.
INSTANTIATE_TEST_SUITE_P(
    Persistence, PersistenceFailures,
    ::testing::Values(PersistenceFailure{"LoadWithoutDictionary",
                                         Operation::kLoad,
                                         false,
                                         true,
                                         "Local dictonary object does not exist",
                                         {kLoadLine, kNoDictionaryLine}},
                      PersistenceFailure{"SaveWithoutDictionary",
                                         Operation::kSave,
                                         false,
                                         true,
                                         "Local dictonary object does not exist",
                                         {kNoDictionaryLine}},
                      PersistenceFailure{"KeyWithoutDictionary",
                                         Operation::kKey,
                                         false,
                                         true,
                                         "Local dictonary object does not exist",
                                         {kNoDictionaryLine}},
                      PersistenceFailure{"DictionaryCannotLoad",
                                         Operation::kLoad,
                                         true,
                                         false,
                                         "Failed to load the configuration file.",
                                         {kLoadLine, R"(localDictionary.LoadState("in.cfg"))",
                                          R"(logger.LogError("Brimvale/Kitchen/ErrorMsg", )"
                                          R"("Failed to load the configuration file."))"}},
                      PersistenceFailure{
                          "DictionaryCannotSave",
                          Operation::kSave,
                          true,
                          false,
                          "Failed while trying to save local dictionary to out.cfg",
                          {R"(localDictionary.SetString("/WorkNodes/Brimvale/InstanceName", "Kitchen"))",
                           R"(localDictionary.SetStringList("/WorkNodes/Brimvale/FlashVariable", ["a", "b"]))",
                           R"(localDictionary.SetIntList("/WorkNodes/Brimvale/FlashVariableInDict", [0, 1]))",
                           R"(localDictionary.SetStringList("/WorkNodes/Brimvale/Value", ["x", "y"]))",
                           R"(localDictionary.SetIntList("/WorkNodes/Brimvale/ValueInDict", [1, 0]))",
                           R"(localDictionary.SaveState("out.cfg"))",
                           R"(logger.LogError("Brimvale/Kitchen/ErrorMsg", )"
                           R"("Failed while trying to save local dictionary to out.cfg"))"}},
                      PersistenceFailure{"DictionaryRefusesKey",
                                         Operation::kKey,
                                         true,
                                         false,
                                         "Failed to set the encryption key",
                                         // The log never shows a key, only its length.
                                         {"localDictionary.SetEncryptionKey((key of 6 bytes))",
                                          R"(logger.LogError("Brimvale/Kitchen/ErrorMsg", )"
                                          R"("Failed to set the encryption key"))"}}),
    [](const ::testing::TestParamInfo<PersistenceFailure>& info) { return info.param.what; });

// The recorded line gives only the length, 6 for "s3cret", so the full key is checked on the
// dictionary itself. An empty LastError() shows that success leaves no message behind.
TEST_F(Persistence, AcceptedKeyIsHandedOnAndNeitherReportedNorLogged) {
    Initialize();
    EXPECT_TRUE(node->SetEncryptionKey(String("s3cret")));
    EXPECT_THAT(host.Lines(), ElementsAre("localDictionary.SetEncryptionKey((key of 6 bytes))"));
    EXPECT_EQ(host.LocalDictionary()->key, "s3cret");
    EXPECT_EQ(LastError(), "");
}

TEST_F(Persistence, ConfigurationSavedByOneNodeLoadsEqualIntoAnother) {
    // The cases cover what a round trip could lose. The lists may differ in length: Hall has three
    // names, one name flag, two values and no value flag. The numbers reach both ends of the
    // 32-bit range; the lowest is written as -2147483647 - 1 because 2147483648 does not fit an
    // int before the minus sign is applied.
    const struct {
        const char* what;
        Configuration configuration;
    } cases[] = {
        {"two pairs", kKitchen},
        {"lists of different lengths", {"Hall", {"n0", "n1", "n2"}, {1}, {"v0", "v1"}, {}}},
        {"empty configuration", {"", {}, {}, {}, {}}},
        {"texts with blanks and percent signs",
         {" Living room ", {"%s", "a b"}, {-3, 2147483647}, {"100%", ""}, {-2147483647 - 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two nodes of their own are used instead of the fixture's node, so nothing can pass
        // between them except through the files. They are given back with Release at the end of
        // the round.
        BrimvaleNode* first = new BrimvaleNode;
        BrimvaleNode* second = new BrimvaleNode;
        first->Initialize(&host.world.Context());
        second->Initialize(&host.world.Context());

        // The data goes from source.cfg through the first node to passed.cfg, then through the
        // second node to back.cfg. A loss in any of the four steps shows in the last file.
        host.world.PutDictionaryFile("source.cfg", ToEntries(c.configuration));
        ASSERT_TRUE(first->LoadState(String("source.cfg")));
        ASSERT_TRUE(first->SaveState(String("passed.cfg")));
        ASSERT_TRUE(second->LoadState(String("passed.cfg")));
        ASSERT_TRUE(second->SaveState(String("back.cfg")));

        DictionaryContent entries;
        ASSERT_TRUE(host.world.DictionaryFile("back.cfg", entries));
        Configuration back;
        // The conversion has to succeed before the comparison means anything, hence the assertion.
        ASSERT_TRUE(FromEntries(entries, back));
        EXPECT_EQ(back, c.configuration);
        first->Release();
        second->Release();
    }
}

// A file that lacks a key keeps that field of the configuration in force;
// the fields it has replace theirs, shorter or longer alike.
TEST_F(Persistence, AKeyMissingFromTheFileKeepsItsFieldAndTheOthersAreReplaced) {
    // Every list has three entries against two in kKitchen and every field differs, so a field
    // that was merged, cut short or wrongly kept cannot pass for the right one.
    const Configuration longer{"Hall", {"n0", "n1", "n2"}, {1, 1, 0}, {"v0", "v1", "v2"}, {0, 0, 1}};
    const struct {
        const char* what;
        std::vector<std::string> dropped;  // keys left out of the loaded file
        Configuration expected;
    } cases[] = {
        {"nothing missing", {}, longer},
        {"only the name missing",
         {"/WorkNodes/Brimvale/InstanceName"},
         {"Kitchen", longer.names, longer.nameFlags, longer.values, longer.valueFlags}},
        {"the value lists missing",
         {"/WorkNodes/Brimvale/Value", "/WorkNodes/Brimvale/ValueInDict"},
         {"Hall", longer.names, longer.nameFlags, kKitchen.values, kKitchen.valueFlags}},
        {"everything missing",
         {"/WorkNodes/Brimvale/InstanceName", "/WorkNodes/Brimvale/FlashVariable",
          "/WorkNodes/Brimvale/FlashVariableInDict", "/WorkNodes/Brimvale/Value", "/WorkNodes/Brimvale/ValueInDict"},
         kKitchen},
    };
    Initialize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts again from kKitchen, so an expected fallback such as the name
        // "Kitchen" does not depend on the case before. After the first round this also replaces
        // lists of three entries by lists of two.
        Load(kKitchen);
        DictionaryContent entries = ToEntries(longer);
        for (const std::string& key : c.dropped) entries.erase(key);
        host.world.PutDictionaryFile("partial.cfg", entries);
        // Missing keys do not make a load fail: even the file with no keys at all is expected to
        // answer true.
        ASSERT_TRUE(node->LoadState(String("partial.cfg")));
        EXPECT_EQ(Saved(), c.expected);
    }
}

// A list filled to a known size grows once, to that size, and keeps its
// own step for later appends; growing once per step copies every entry
// each time, which makes loading a large configuration quadratic.
TEST(ConfigurationLists, AListOfKnownSizeGrowsOnceAndKeepsItsStep) {
    // The sizes lie around the starting capacity of 10: empty, nearly empty, exactly full, one too
    // many, and far beyond it.
    for (const std::int32_t size : {0, 1, 10, 11, 1000}) {
        SCOPED_TRACE(size);
        Brimvale::NodeConfiguration source;
        for (std::int32_t i = 0; i < size; ++i) {
            source.variableNames.Append(String(std::to_string(i).c_str()));
            source.variableInDictionary.Append(i);
        }
        // Copy construction and AssignList are two separate ways to fill a list of known size, and
        // both must give the same capacities.
        const Brimvale::NodeConfiguration copy(source);
        Brimvale::NodeConfiguration assigned;
        Brimvale::AssignList(source.variableNames, assigned.variableNames);
        Brimvale::AssignList(source.variableInDictionary, assigned.variableInDictionary);
        const Brimvale::NodeConfiguration* both[] = {&copy, &assigned};
        for (const Brimvale::NodeConfiguration* c : both) {
            ASSERT_EQ(c->variableNames.count, size);
            ASSERT_EQ(c->variableInDictionary.count, size);
            // Sizes up to 10 stay at 10, while 11 gives 11 and 1000 gives 1000. Growth by steps
            // would have turned 11 into 40.
            EXPECT_EQ(c->variableNames.capacity, std::max(size, 10));
            EXPECT_EQ(c->variableInDictionary.capacity, std::max(size, 10));
            // The exact growth must not overwrite the step, or later appends would grow the list
            // by the wrong amount.
            EXPECT_EQ(c->variableNames.growthStep, 30);
            EXPECT_EQ(c->variableInDictionary.growthStep, 30);
            for (std::int32_t i = 0; i < size; ++i) {
                EXPECT_EQ(c->variableNames.items[i], std::to_string(i).c_str());
                EXPECT_EQ(c->variableInDictionary.items[i], i);
            }
        }
    }
    TolvWorkFlow::IntArray list(10, 30);
    // Asking for less room than there is changes nothing; the capacity neither shrinks to 5 nor
    // grows.
    Brimvale::MakeRoomFor(list, 5);
    EXPECT_EQ(list.capacity, 10);
    // The first ten appends fill the list and the eleventh finds it full, so the capacity goes
    // from 10 to 10 + 30 = 40.
    for (int i = 0; i < 11; ++i) list.Append(i);
    EXPECT_EQ(list.capacity, 40);  // one append at a time: the step of 30
}

}  // namespace
}  // namespace TolvTesting
