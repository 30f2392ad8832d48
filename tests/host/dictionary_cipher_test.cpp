// Enciphered dictionary files: round trip, wrong keys, tampering, and the
// rules for plain files while a key is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/dictionary_document.h"
#include "host/file_logger.h"
#include "host/json_dictionary.h"
#include "host/masked_json_input.h"
#include "host/state_cipher.h"
#include "platform/files.h"
#include "tests/support/process_memory.h"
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

// A plain document shortened in place (a trailing line end cut, a text
// replaced by a shorter one) keeps the rest of its old bytes in its room:
// the wipe takes the whole room, not only what is left.
TEST(WipedText, TheRoomPastTheTextIsWipedToo) {
    for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{99}}) {
        SCOPED_TRACE(kept);
        std::string text(100, 'S');
        text.resize(kept);
        const char* const room = text.data();
        const std::size_t size = text.capacity();
        TolvHost::WipeText(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), room);  // the same block, still the text's own
        EXPECT_EQ(std::count(room, room + size, '\0'), static_cast<std::ptrdiff_t>(size));
    }
}

// ---- how a deciphered document is read ----

// The careful reader of a deciphered text shows the JSON parser only a
// mask of it. Read so, every text answers as it does shown to the parser
// itself: the same verdict, the same entries, the same reason (the byte a
// syntax error is at included), for every prefix of it too.
TEST(DecipheredDocument, ReadsThroughItsMaskAsThroughItself) {
    auto doc = [](const std::string& entries) {
        return R"({"format": "tolv-dictionary", "version": 1, "entries": {)" + entries + "}}";
    };
    auto value = [&](const std::string& type, const std::string& json) {
        return doc(R"("k": {"type": ")" + type + R"(", "value": )" + json + "}");
    };
    auto text = [&](const std::string& inside) { return value("text", "\"" + inside + "\""); };
    const std::string nines(400, '9');
    const std::string many = "1" + std::string(308, '0');  // 1e308
    const std::vector<std::string> cases = {
        // as written, and members read twice or not at all
        doc(R"("a": {"type": "text", "value": "x\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t"},
               "b": {"type": "text-list", "encoding": "latin-1", "value": ["\u00ff", ")"
            "\xC3\xA9"
            R"(", ""]},
               "c": {"type": "int-list", "value": [-2147483648, 0, 2147483647]},
               "d": {"type": "int64", "value": -9223372036854775808}, "e": {"type": "int", "value": -0})"),
        doc(R"("k": {"type": "text", "value": "first", "value": "second", "type": "text"}, "k": {"type": "int",
               "value": 3})"),
        R"({"entries": {"a": 1}, "format": "tolv-dictionary", "format": "tolv-dictionary", "version": 1,
            "entries": {"b": {"type": "text", "value": "b"}}, "x": [1.5e3, -0.0, 1e-400, {"y": [null, true]}]})",
        // strings that end, or do not, everywhere the parser may stop
        text("\x01"),
        text("\t"),
        text("a\\q"),
        text("\\u12G4"),
        text("\\uDC00"),
        text("\\uD800"),
        text("\\uD800x"),
        text("\\uD800\\x"),
        text("\\uD800\\uD800"),
        text("\\uD800\\u12"),
        text("\\uDBFF\\uDFFF"),
        text("\\u0000"),
        text("\xC0\x80"),
        text("\xC2"),
        text("\xC2\x7F"),
        text("\xDF\xBF"),
        text("\xE0\x80\x80"),
        text("\xE0\xA0\x80"),
        text("\xED\xA0\x80"),
        text("\xED\x9F\xBF"),
        text("\xEF\xBF\xBF"),
        text("\xF0\x8F\xBF\xBF"),
        text("\xF0\x90\x80\x80"),
        text("\xF3\xBF\xBF\xBF"),
        text("\xF4\x8F\xBF\xBF"),
        text("\xF4\x90\x80\x80"),
        text("\xF5"),
        text("\xFF"),
        text("\x80"),
        std::string("{\"a\0b\": 1}", 11),
        // numbers of every form and at every limit
        value("int64", "-"),
        value("int64", "-a"),
        value("int64", "1."),
        value("int64", "1.e5"),
        value("int64", "1e"),
        value("int64", "1e+"),
        value("int64", "1E-"),
        value("int64", "01"),
        value("int64", "-01"),
        value("int-list", "[1-2]"),
        value("int-list", "[00]"),
        value("int-list", "[1\"a\"]"),
        value("int64", "18446744073709551615"),
        value("int64", "18446744073709551616"),
        value("int64", "9223372036854775807"),
        value("int64", "9223372036854775808"),
        value("int64", "-9223372036854775808"),
        value("int64", "-9223372036854775809"),
        value("int64", "-9300000000000000000"),
        value("int64", "20000000000000000000"),
        value("int64", nines),
        value("int64", "-" + nines),
        value("int64", many),
        value("int64", "2" + many.substr(1)),
        value("int64", "1.7976931348623157e308"),
        value("int64", "1.7976931348623159e308"),
        value("int64", "1e309"),
        value("int64", "-1e309"),
        value("int64", "1e-400"),
        value("int64", "0.000e400"),
        value("int64", "0.5e400"),
        value("int64", many + "0e-5"),
        value("int64", nines + "e-100"),
        value("int64", "1" + nines + ".5E-0"),
        R"({"format": "tolv-dictionary", "version": 1e1, "entries": {}})",
        R"({"format": "tolv-dictionary", "version": 10e-1, "entries": {}})",
        // what is not a token, before and after the document
        "\xEF\xBB\xBF" + doc(""),
        "\xEF\xBB" + doc(""),
        "\xEF" + doc(""),
        "\xEF\xBB\xBE{}",
        "\xBB\xEF{}",
        value("text", "tru"),
        value("text", "t1"),
        value("text", "nulx"),
        value("text", "falsE"),
        value("text", "E"),
        value("text", "\x80"),
        value("text", "@"),
        value("text", "'a'"),
        doc("") + std::string("\0garbage", 8),
        std::string("\0{}", 3),
        doc("") + "x",
        doc("") + " \n\t\r ",
        "",
        " ",
        "[]",
        "\"a\"",
        "-1",
        "1e5",
        R"({"format" 1})",
        R"({"format": "tolv-dictionary" "version": 1})",
        R"({,})",
        R"([1,])",
    };
    for (const std::string& whole : cases) {
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            const std::string part = whole.substr(0, size);
            SCOPED_TRACE(part);
            TolvHost::DictionaryEntries masked, itself;
            std::string maskedError, itselfError;
            const bool maskedRead = TolvHost::DecodeDictionaryDocumentCarefully(part, masked, &maskedError, true);
            const bool itselfRead = TolvHost::DecodeDictionaryDocumentCarefullyUnmasked(part, itself, &itselfError);
            ASSERT_EQ(maskedRead, itselfRead);
            ASSERT_EQ(maskedError, itselfError);
            ASSERT_EQ(masked, itself);
        }
    }
}

// What the parser is shown holds no byte of a string or a number: only
// space, punctuation and the letters of true, false and null.
TEST(DecipheredDocument, TheParserIsShownNoneOfItsTextsOrNumbers) {
    const std::string document =
        "\xEF\xBB\xBF"
        R"({"format": "tolv-dictionary", "version": 1, "entries": {
        "KEY": {"type": "text", "value": "SECRET\u0041"}, "n": {"type": "int-list", "value": [2345, -678, 9.5e7]},
        "x": [true, false, null, "UNFINISHED\q"]}})";
    TolvHost::MaskedJsonInput input(document);
    std::string shown;
    for (char c : input) shown += c;
    ASSERT_EQ(shown.size(), document.size());
    for (const char* secret : {"KEY", "SECRET", "0041", "2345", "678", "9.5", "UNFINISHED", "\\q"}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
    }
    // Up to where the parser stops reading (the bad escape).
    for (std::size_t i = 0; i < document.find("UNFINISHED"); ++i) {
        if (std::string("{}[]:, \n\"").find(document[i]) != std::string::npos) {
            EXPECT_EQ(shown[i], document[i]) << i;
        }
    }
}

// ---- what a deciphered load leaves in memory ----

using TolvTesting::InMemory;
using TolvTesting::Probe;

// How the probe's sealed file is written.
enum class Layout {
    kSaved,      // as the dictionary saves it
    kLong,       // so, with a long text after the probe's entries
    kEscaped,    // texts with escapes
    kUnusual,    // with a member only the careful reader reads (a fraction)
    kTwice,      // with the text's value given twice (a longer one first), which the careful reader
                 // reads, and the probe as integers
    kUnended,    // refused: the text's value ends in a control character
    kWrongType,  // refused: the text's entry says it is an integer
};

// A sealed file written by a child process, so that this one never held
// its plain text: the probe as a text value, as a list's element and in a
// key.
void WriteSealedInAChild(const std::string& file, const Probe& probe, Layout layout) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // After filler: a freed block's first bytes become the allocator's
        // own links.
        const std::string plain = std::string(24, '.') + probe.Plain() + (layout == Layout::kEscaped ? "\t" : "");
        JsonDictionary d(nullptr, Ownership::kMade, CipherSettings::Minimum());
        d.SetEncryptionKey(String(kKey));
        d.SetString(String("text"), String(plain.c_str()));
        TolvWorkFlow::StringArray list(4, 30);
        for (const char* text : {"a", plain.c_str(), "b"}) list.Append(String(text));
        d.SetStringList(String("list"), list);
        d.SetInt(("key " + plain).c_str(), 1);
        if (layout == Layout::kLong) d.SetString(String("zz"), String(std::string(10000, '.').c_str()));
        if (layout == Layout::kTwice) {
            // And as integers whose bytes in memory are the probe's.
            std::string bytes = std::string(24, '.') + probe.Plain();
            bytes.resize((bytes.size() + 3) / 4 * 4, '.');
            TolvWorkFlow::IntArray numbers(4, 30);
            for (std::size_t at = 0; at < bytes.size(); at += 4) {
                std::int32_t number = 0;
                std::memcpy(&number, bytes.data() + at, 4);
                numbers.Append(number);
            }
            d.SetIntList(String("numbers"), numbers);
        }
        if (layout == Layout::kSaved || layout == Layout::kLong || layout == Layout::kEscaped) {
            ::_exit(d.SaveState(String(file.c_str())) ? 0 : 1);
        }
        std::string document;
        JsonDictionary::EncodeDocument(d.AllEntries(), document, nullptr);
        const std::string text = "\"type\": \"text\",";
        const std::size_t type = document.find(text);
        if (layout == Layout::kUnusual) document.insert(1, "\"fraction\": 0.5,");
        if (layout == Layout::kTwice) {
            // Longer than the value kept, so that its block is not reused.
            document.insert(type + text.size(), "\"value\": \"" + plain + std::string(300, '-') + "\",");
        }
        if (layout == Layout::kUnended) document[document.rfind(plain) + plain.size()] = '\x01';
        if (layout == Layout::kWrongType) document.replace(type, text.size(), "\"type\": \"int\",");
        TolvHost::SecretKey key;
        key.Assign(kKey, std::strlen(kKey));
        std::string envelope;
        const bool sealed = TolvHost::SealDocument(document, key, CipherSettings::Minimum(), envelope, nullptr);
        ::_exit(sealed && TolvPlatform::Files::ReplaceFileAtomically(file, envelope.data(), envelope.size(), nullptr)
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// After a good sealed load, the deciphered values are wiped when the
// dictionary lets them go, whichever way it does, and a refused one keeps
// nothing: nothing of them stays in the freed memory of the process.
TEST_F(Enciphered, DecipheredValuesAreWipedWhenTheDictionaryLetsThemGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is too large to read through; the plain tree runs this check";
#endif
    Probe probe{"Ehbhqifsde,Wbmtd,"};
    for (char c : std::string("m4Qx8Zk2")) probe.flipped += c;
    ASSERT_FALSE(InMemory(probe)) << "the probe is in memory before any load";
    const std::string other = folder_.File("other.json");
    {
        auto d = Make(kKey);
        d->SetString(String("other"), String("value"));
        ASSERT_TRUE(d->SaveState(String(other.c_str())));
    }
    const auto destroy = [](std::unique_ptr<JsonDictionary>& d) { d.reset(); };
    const struct {
        const char* name;
        Layout layout;
        std::function<void(std::unique_ptr<JsonDictionary>&)> letGo;
    } cases[] = {
        {"destroyed", Layout::kSaved, destroy},
        {"transfer ended", Layout::kSaved, [](std::unique_ptr<JsonDictionary>& d) { d->EndStateTransfer(); }},
        {"reset", Layout::kSaved, [](std::unique_ptr<JsonDictionary>& d) { d->ResetState(); }},
        {"another file loaded", Layout::kSaved,
         [&](std::unique_ptr<JsonDictionary>& d) { ASSERT_TRUE(d->LoadState(String(other.c_str()))); }},
        {"entries replaced", Layout::kSaved,
         [](std::unique_ptr<JsonDictionary>& d) {
             TolvWorkFlow::StringArray none(4, 30);
             d->SetString(String("text"), String("x"));
             d->SetStringList(String("list"), none);
             d->ResetState();
         }},
        {"saved again, then destroyed", Layout::kLong,
         [&](std::unique_ptr<JsonDictionary>& d) {
             ASSERT_TRUE(d->SaveState(String(other.c_str())));
             d.reset();
         }},
        {"destroyed, with escapes", Layout::kEscaped, destroy},
        {"destroyed, with a member of its own", Layout::kUnusual, destroy},
        {"destroyed, with a member given twice", Layout::kTwice, destroy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSealedInAChild(file_, probe, c.layout);
        auto d = Make(kKey);
        ASSERT_TRUE(d->LoadState(String(file_.c_str()))) << d->LastError();
        ASSERT_TRUE(InMemory(probe)) << "the loaded values are not found: the search finds nothing";
        c.letGo(d);
        EXPECT_FALSE(InMemory(probe));
    }
    for (Layout refused : {Layout::kUnended, Layout::kWrongType}) {
        SCOPED_TRACE(static_cast<int>(refused));
        WriteSealedInAChild(file_, probe, refused);
        auto d = Make(kKey);
        EXPECT_FALSE(d->LoadState(String(file_.c_str())));
        EXPECT_FALSE(InMemory(probe));
    }
}

}  // namespace
