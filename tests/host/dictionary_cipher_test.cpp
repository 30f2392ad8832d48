// Enciphered dictionary files: round trip, wrong keys, tampering, and the
// rules for plain files while a key is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/file_logger.h"
#include "host/json_dictionary.h"
#include "host/state_cipher.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using TolvHost::CipherSettings;
using TolvHost::JsonDictionary;
using TolvHost::LogSink;
using TolvHost::Ownership;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;
using TolvTesting::WriteFile;
using TolvWorkFlow::String;

constexpr const char* kKey = "correct horse battery staple";
// Where the sealed file keeps its parts (see dictionary_file_format.md).
constexpr std::size_t kOpsAt = 12, kMemAt = 20, kSaltAt = 28, kNonceAt = 44, kHeaderSize = 68;

std::uint64_t LittleEndian(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
constexpr const char* kSecretValue = "the launch code is 0000";

class Enciphered : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(log_.OpenFile(logFile_, &error)) << error;
    }

    // A dictionary with a fast key derivation (tests need no real cost).
    std::unique_ptr<JsonDictionary> Make(const char* key) {
        auto d = std::make_unique<JsonDictionary>(&log_, Ownership::kMade, CipherSettings::Minimum());
        if (key != nullptr) {
            EXPECT_TRUE(d->SetEncryptionKey(String(key)));
        }
        return d;
    }

    // Saves the reference content under kKey to file_.
    void SaveSealed() {
        auto d = Make(kKey);
        d->SetString(String("secret"), String(kSecretValue));
        d->SetInt("n", 12345);
        ASSERT_TRUE(d->SaveState(String(file_.c_str())));
        reference_ = d->AllEntries();
    }

    TempFolder folder_;
    const std::string file_ = folder_.File("sealed.json");
    const std::string logFile_ = folder_.File("host.log");
    LogSink log_;
    JsonDictionary::Entries reference_;
};

TEST_F(Enciphered, RoundTripWithTheKeyAndNothingReadableInTheFileOrTheLog) {
    SaveSealed();
    const std::string content = ReadFile(file_);
    EXPECT_EQ(content.compare(0, 8, "TOLVSEAL"), 0);
    EXPECT_THAT(content, Not(HasSubstr(kKey)));
    EXPECT_THAT(content, Not(HasSubstr(kSecretValue)));
    EXPECT_THAT(content, Not(HasSubstr("secret")));

    auto loaded = Make(kKey);
    ASSERT_TRUE(loaded->LoadState(String(file_.c_str()))) << loaded->LastError();
    EXPECT_EQ(loaded->AllEntries(), reference_);

    auto wrong = Make("a wrong key");
    EXPECT_FALSE(wrong->LoadState(String(file_.c_str())));
    EXPECT_THAT(ReadFile(logFile_), Not(HasSubstr(kKey)));
}

TEST_F(Enciphered, EverySaveUsesAFreshSaltAndNonce) {
    SaveSealed();
    const std::string first = ReadFile(file_);
    SaveSealed();
    const std::string second = ReadFile(file_);
    EXPECT_NE(first.substr(kSaltAt, 16), second.substr(kSaltAt, 16));
    EXPECT_NE(first.substr(kNonceAt, 24), second.substr(kNonceAt, 24));
}

// Each change of a sealed file, or the wrong key, makes the load fail with
// the dictionary untouched and the reason logged.
TEST_F(Enciphered, WrongKeyOrAnyAlteredPartIsRefusedAndChangesNothing) {
    SaveSealed();
    const std::string original = ReadFile(file_);
    struct Case {
        const char* name;
        std::function<void(std::string&)> alter;  // applied to the file's bytes
        const char* key;
        const char* problem;
    };
    auto flip = [](std::size_t at) { return [at](std::string& f) { f[at] = static_cast<char>(f[at] ^ 0x01); }; };
    const Case cases[] = {
        {"wrong key", nullptr, "correct horse battery stapler", "wrong key or damaged file"},
        {"ciphertext byte", flip(kHeaderSize + 10), kKey, "wrong key or damaged file"},
        {"tag byte", [](std::string& f) { f.back() = static_cast<char>(f.back() ^ 0x80); }, kKey,
         "wrong key or damaged file"},
        {"nonce byte", flip(kNonceAt + 3), kKey, "wrong key or damaged file"},
        {"salt byte", flip(kSaltAt + 15), kKey, "wrong key or damaged file"},
        {"opslimit", [](std::string& f) { f[kOpsAt] = static_cast<char>(f[kOpsAt] ^ 0x02); }, kKey,
         "wrong key or damaged file"},  // another cost that is still accepted
        {"ciphertext cut", [](std::string& f) { f.resize(f.size() - 20); }, kKey, "wrong key or damaged file"},
        {"header cut", [](std::string& f) { f.resize(kHeaderSize - 1); }, kKey, "truncated"},
        {"version", [](std::string& f) { f[8] = 7; }, kKey, "version 7"},
        {"method", [](std::string& f) { f[10] = 2; }, kKey, "unknown method"},
        {"huge cost", [](std::string& f) { f[kMemAt + 5] = 1; }, kKey, "outside the accepted range"},
        // No longer recognisable as enciphered: refused as a plain file.
        {"magic", flip(0), kKey, "not enciphered but a key is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = original;
        if (c.alter) c.alter(content);
        WriteFile(file_, content);
        auto d = Make(c.key);
        d->SetString(String("before"), String("kept"));
        const auto before = d->AllEntries();
        EXPECT_FALSE(d->LoadState(String(file_.c_str())));
        EXPECT_EQ(d->AllEntries(), before);
        EXPECT_THAT(d->LastError(), HasSubstr(file_));
        EXPECT_THAT(d->LastError(), HasSubstr(c.problem));
        EXPECT_THAT(log_.LastErrorLine(), HasSubstr(c.problem));
    }
}

TEST_F(Enciphered, APlainFileIsRefusedWhileAKeyIsSetAndASealedOneWithoutAKey) {
    const std::string plainFile = folder_.File("plain.json");
    auto plain = Make(nullptr);
    plain->SetInt("n", 1);
    ASSERT_TRUE(plain->SaveState(String(plainFile.c_str())));
    SaveSealed();

    auto keyed = Make(kKey);
    EXPECT_FALSE(keyed->LoadState(String(plainFile.c_str())));
    EXPECT_THAT(keyed->LastError(), HasSubstr("not enciphered but a key is set"));
    EXPECT_TRUE(keyed->AllEntries().empty());

    auto keyless = Make(nullptr);
    EXPECT_FALSE(keyless->LoadState(String(file_.c_str())));
    EXPECT_THAT(keyless->LastError(), HasSubstr("enciphered and no key is set"));
}

TEST_F(Enciphered, TheEmptyKeyTurnsEncipheringOff) {
    auto d = Make(kKey);
    d->SetString(String("t"), String("visible"));
    EXPECT_TRUE(d->SetEncryptionKey(String("")));
    ASSERT_TRUE(d->SaveState(String(file_.c_str())));
    EXPECT_THAT(ReadFile(file_), HasSubstr("\"visible\""));
    auto reader = Make(nullptr);
    EXPECT_TRUE(reader->LoadState(String(file_.c_str())));
}

TEST_F(Enciphered, TheDefaultCostIsTheInteractiveOneAndIsRecordedInTheFile) {
    JsonDictionary d(&log_, Ownership::kMade);
    ASSERT_TRUE(d.SetEncryptionKey(String(kKey)));
    ASSERT_TRUE(d.SaveState(String(file_.c_str())));
    const std::string content = ReadFile(file_);
    const CipherSettings interactive = CipherSettings::Interactive();
    EXPECT_EQ(content[9], 1);  // Argon2id
    EXPECT_EQ(LittleEndian(content, kOpsAt), interactive.opsLimit);
    EXPECT_EQ(LittleEndian(content, kMemAt), interactive.memLimit);
    // A reader set to a lower cost still opens it: the file carries its own.
    auto reader = Make(kKey);
    EXPECT_TRUE(reader->LoadState(String(file_.c_str()))) << reader->LastError();
}

}  // namespace
