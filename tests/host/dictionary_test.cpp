// The dictionary's typed entries, its file format and its safe saving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/json_dictionary.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/file_faults.h"

namespace {

using ::testing::HasSubstr;
using TolvHost::JsonDictionary;
using TolvHost::LogSink;
using TolvHost::Ownership;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;
using TolvTesting::WriteFile;
using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

// The kinds of value an entry can hold in these tests. The numbers are what a failure trace
// prints, from 0 for kText to 4 for kIntList. The first three happen to equal the codes
// GetValueType gives for text, int and int64. The two list kinds have no such code, so 3 and 4
// mean something in this test program alone.
enum class Kind { kText, kInt, kInt64, kTextList, kIntList };

// Puts one fixed value of the wanted kind under the key. The getter test compares against these
// very values ("stored", 7, 1 shifted left by 40, a list of one "x", a list of one 5), so a change
// here must be made there too.
void Store(JsonDictionary& d, const char* key, Kind kind) {
    switch (kind) {
    case Kind::kText: d.SetString(String(key), String("stored")); break;
    case Kind::kInt: d.SetInt(key, 7); break;
    // The value is 2 to the power 40, which does not fit in 32 bits, so a path that narrowed it to
    // an int would give back something else.
    case Kind::kInt64: d.SetEightByteValue(key, 1LL << 40); break;
    // The braces give the list its own scope. Without them a jump to the next case would cross its
    // initialisation, which C++ does not allow.
    case Kind::kTextList: {
        // The two numbers are the starting capacity and the growth step, as the checks on capacity
        // and growthStep further down show. The list still starts with no elements.
        StringArray list(10, 30);
        list.Append(String("x"));
        d.SetStringList(String(key), list);
        break;
    }
    case Kind::kIntList: {
        IntArray list(10, 30);
        list.Append(5);
        d.SetIntList(String(key), list);
        break;
    }
    }
}

// Each getter with sentinel output: true only for its own kind, and the
// output untouched for every other kind and for an absent key.
TEST(DictionaryEntries, GettersAnswerOnlyTheirOwnTypeAndOtherwiseLeaveTheOutput) {
    const Kind kinds[] = {Kind::kText, Kind::kInt, Kind::kInt64, Kind::kTextList, Kind::kIntList};
    // Five stored kinds, two keys and five getters make 50 calls, of which exactly five may answer
    // true: the matching getter on the key "k", once for each stored kind.
    for (Kind stored : kinds) {
        SCOPED_TRACE(static_cast<int>(stored));
        // A fresh dictionary for each kind, so that an entry left from the round before cannot
        // answer for this one.
        JsonDictionary d(nullptr, Ownership::kMade);
        Store(d, "k", stored);
        for (const char* key : {"k", "absent"}) {
            const bool present = std::string(key) == "k";
            // The output starts with a value that Store never writes. A getter that cleared or
            // overwrote it before finding out that the type is wrong would be noticed.
            String text("sentinel");
            EXPECT_EQ(d.GetString(String(key), text), present && stored == Kind::kText);
            EXPECT_STREQ(text.text, present && stored == Kind::kText ? "stored" : "sentinel");

            std::int32_t number = -99;
            EXPECT_EQ(d.GetInt(String(key), number), present && stored == Kind::kInt);
            EXPECT_EQ(number, present && stored == Kind::kInt ? 7 : -99);

            std::int64_t big = -99;
            EXPECT_EQ(d.GetEightByteValue(String(key), big), present && stored == Kind::kInt64);
            EXPECT_EQ(big, present && stored == Kind::kInt64 ? (1LL << 40) : -99);

            // Two elements go in, while the stored list has one. A count of 1 afterwards means the
            // list was replaced, 2 that it was left alone, and 3 would mean that the getter
            // appended to it.
            StringArray texts(10, 30);
            texts.Append(String("a"));
            texts.Append(String("b"));
            EXPECT_EQ(d.GetStringList(String(key), texts), present && stored == Kind::kTextList);
            if (present && stored == Kind::kTextList) {
                // An assertion that stops the test, because the next line reads element 0 and must
                // not do so on an empty list.
                ASSERT_EQ(texts.count, 1);
                EXPECT_STREQ(texts.At(0).text, "x");
            } else {
                EXPECT_EQ(texts.count, 2);
            }

            IntArray ints(10, 30);
            ints.Append(1);
            ints.Append(2);
            EXPECT_EQ(d.GetIntList(String(key), ints), present && stored == Kind::kIntList);
            if (present && stored == Kind::kIntList) {
                ASSERT_EQ(ints.count, 1);
                EXPECT_EQ(ints.At(0), 5);
            } else {
                EXPECT_EQ(ints.count, 2);
            }
        }
    }
}

// Text, int and int64 have codes of their own. Both list kinds answer the same as a key that does
// not exist, so a caller cannot learn from GetValueType whether a list is stored and has to ask
// the list getter.
TEST(DictionaryEntries, ValueTypeCodes) {
    JsonDictionary d(nullptr, Ownership::kMade);
    Store(d, "text", Kind::kText);
    Store(d, "int", Kind::kInt);
    Store(d, "int64", Kind::kInt64);
    Store(d, "texts", Kind::kTextList);
    Store(d, "ints", Kind::kIntList);
    EXPECT_EQ(d.GetValueType(String("text")), 0);
    EXPECT_EQ(d.GetValueType(String("int")), 1);
    EXPECT_EQ(d.GetValueType(String("int64")), 2);
    EXPECT_EQ(d.GetValueType(String("texts")), TolvWorkFlow::kValueTypeNone);
    EXPECT_EQ(d.GetValueType(String("ints")), TolvWorkFlow::kValueTypeNone);
    EXPECT_EQ(d.GetValueType(String("absent")), TolvWorkFlow::kValueTypeNone);
    EXPECT_EQ(d.GetValueType(String("Text")), TolvWorkFlow::kValueTypeNone);  // keys are case-sensitive
}

// A list handed in grows once to the size it will hold, and keeps its own
// growth step; one that is big enough keeps its block.
TEST(DictionaryEntries, AFilledListGrowsOnceToItsSizeAndKeepsItsStep) {
    constexpr int kSize = 1000;
    JsonDictionary d(nullptr, Ownership::kMade);
    {
        // These arrays are destroyed at the end of the block, before anything is read back. What
        // the getters return later must therefore come from storage the dictionary owns.
        StringArray texts(kSize, 30);
        IntArray ints(kSize, 30);
        for (int i = 0; i < kSize; ++i) {
            texts.Append(String(std::to_string(i).c_str()));
            ints.Append(i);
        }
        d.SetStringList(String("texts"), texts);
        d.SetIntList(String("ints"), ints);
    }
    StringArray texts(10, 30);
    // The step of 7 makes the capacity check below telling. Growing from 10 in steps of 7 would
    // stop at 1004, since 10 + 142 * 7 = 1004 is the first value to reach 1000. A capacity of
    // exactly 1000 shows one growth to the needed size.
    IntArray ints(10, 7);
    // An element that has to disappear: if the getter appended instead of replacing, the count
    // would be 1001.
    texts.Append(String("old"));
    ASSERT_TRUE(d.GetStringList(String("texts"), texts));
    ASSERT_TRUE(d.GetIntList(String("ints"), ints));
    EXPECT_EQ(texts.count, kSize);
    EXPECT_EQ(texts.capacity, kSize);
    EXPECT_EQ(texts.growthStep, 30);
    EXPECT_EQ(ints.count, kSize);
    EXPECT_EQ(ints.capacity, kSize);
    EXPECT_EQ(ints.growthStep, 7);
    // Steps of 111 from 0 end at 999, so the sample of ten elements includes both the first and
    // the last one.
    for (int i = 0; i < kSize; i += 111) {
        EXPECT_STREQ(texts.At(i).text, std::to_string(i).c_str());
        EXPECT_EQ(ints.At(i), i);
    }

    StringArray roomy(2 * kSize, 30);
    // Remembers the address of the block. The same pointer after the call shows that the getter
    // filled the caller's memory and did not allocate anew, which comparing capacities alone would
    // not prove.
    String* const block = roomy.items;
    ASSERT_TRUE(d.GetStringList(String("texts"), roomy));
    EXPECT_EQ(roomy.items, block);
    EXPECT_EQ(roomy.capacity, 2 * kSize);
    EXPECT_EQ(roomy.count, kSize);
}

// A key names one entry whatever its type. Storing text under a key that held a list must leave no
// trace of the list, neither for GetValueType nor for the list getter.
TEST(DictionaryEntries, StoringReplacesAnEntryOfAnotherTypeAndResetClearsAll) {
    JsonDictionary d(nullptr, Ownership::kMade);
    Store(d, "k", Kind::kIntList);
    d.SetString(String("k"), String("now text"));
    EXPECT_EQ(d.GetValueType(String("k")), 0);
    IntArray ints(10, 30);
    EXPECT_FALSE(d.GetIntList(String("k"), ints));

    EXPECT_TRUE(d.ResetState());
    EXPECT_TRUE(d.AllEntries().empty());
}

// After a transfer the dictionary keeps no copy of what a node took or
// saved; the key is a setting and stays.
TEST(DictionaryEntries, EndStateTransferDropsTheEntriesAndKeepsTheKey) {
    JsonDictionary d(nullptr, Ownership::kMade);
    Store(d, "k", Kind::kTextList);
    // The key is set beside the entries and does not appear among them: AllEntries is empty after
    // the transfer while HasKey still answers true.
    ASSERT_TRUE(d.SetEncryptionKey(String("secret")));
    EXPECT_TRUE(d.EndStateTransfer());
    EXPECT_TRUE(d.AllEntries().empty());
    StringArray list(10, 30);
    EXPECT_FALSE(d.GetStringList(String("k"), list));
    EXPECT_TRUE(d.HasKey());
}

// Every kind of value, the limits of the integers, texts that are not
// UTF-8 and texts that look like format strings, through a file and back.
class DictionaryFile : public ::testing::Test {
protected:
    // Fills a dictionary with the awkward values that the tests below send through the writer and
    // the readers. The bad file test also uses it as the content that must survive a failed load,
    // so it must not become empty.
    void Fill(JsonDictionary& d) {
        // Holds quotes, braces, a tab and a backslash, which JSON must escape or keep inside the
        // string, and percent sequences that would be damaged if the text ever served as a format
        // string.
        d.SetString(String("text"), String("100% sure, %s %n {\"json\": [1]}\t\\"));
        d.SetString(String("empty"), String(""));
        // Characters of two, three and four bytes in UTF-8. The literal is split before the letter
        // e because e is a hexadecimal digit: written together, the compiler would read it as part
        // of the escape \x9F.
        d.SetString(String("utf8"), String("Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
        // Not valid UTF-8: the byte E9 would need continuation bytes but is followed by a space,
        // and FF occurs nowhere in UTF-8. JSON text cannot carry such bytes as they are, so this
        // entry depends on the latin-1 encoding.
        d.SetString(String("latin1"), String("caf\xE9 \xFF\x80"));
        d.SetInt("int.min", std::numeric_limits<std::int32_t>::min());
        d.SetInt("int.max", std::numeric_limits<std::int32_t>::max());
        // The smallest value has no positive counterpart in 64 bits. A reader or writer that
        // handled the digits as a signed positive number and negated it afterwards would overflow
        // here.
        d.SetEightByteValue("int64.min", std::numeric_limits<std::int64_t>::min());
        d.SetEightByteValue("int64.max", std::numeric_limits<std::int64_t>::max());
        StringArray texts(10, 30);
        // The encoding is a member of the entry and not of an element, so one list mixes plain
        // text, an empty text and bytes that are not UTF-8, and all three must come back under a
        // single encoding.
        texts.Append(String("first"));
        texts.Append(String(""));
        texts.Append(String("\xE9t\xE9"));
        d.SetStringList(String("texts"), texts);
        // A list without elements is still an entry. It must come back from the file as an empty
        // list and not as a missing key.
        StringArray none(10, 30);
        d.SetStringList(String("no.texts"), none);
        IntArray ints(10, 30);
        ints.Append(0);
        ints.Append(-1);
        ints.Append(std::numeric_limits<std::int32_t>::max());
        d.SetIntList(String("ints"), ints);
        IntArray noInts(10, 30);
        d.SetIntList(String("no.ints"), noInts);
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with a folder of
    // its own and files of one test are not seen by another.
    TempFolder folder_;
    // The dictionaries hold a pointer to this sink. As a member of the fixture it outlives the
    // ones the tests create as local variables.
    LogSink log_;
};

// Compares the entries as well as the bytes. Equal entries show that loading loses nothing. Equal
// bytes show that the output depends on the entries alone, and not on whether they came from
// setters or from a file.
TEST_F(DictionaryFile, SaveLoadSaveGivesTheSameEntriesAndTheSameBytes) {
    const std::string first = folder_.File("first.json");
    const std::string second = folder_.File("second.json");
    JsonDictionary original(&log_, Ownership::kMade);
    Fill(original);
    ASSERT_TRUE(original.SaveState(String(first.c_str())));

    JsonDictionary loaded(&log_, Ownership::kMade);
    ASSERT_TRUE(loaded.LoadState(String(first.c_str()))) << loaded.LastError();
    EXPECT_EQ(loaded.AllEntries(), original.AllEntries());
    ASSERT_TRUE(loaded.SaveState(String(second.c_str())));
    EXPECT_EQ(ReadFile(second), ReadFile(first));
}

TEST_F(DictionaryFile, WritesTheDocumentedReadableForm) {
    const std::string file = folder_.File("d.json");
    JsonDictionary d(&log_, Ownership::kMade);
    d.SetString(String("greeting"), String("Hi"));
    // The single byte E9 is the character U+00E9. In the file it becomes the two bytes C3 A9
    // together with an "encoding" member, which tells the reader to turn it back into one byte.
    // The plain ASCII greeting gets no such member.
    d.SetString(String("old"), String("caf\xE9"));
    d.SetInt("score", 42);
    ASSERT_TRUE(d.SaveState(String(file.c_str())));
    // The whole file is compared, so the indentation, the order of members, the order of keys and
    // the final line break are all part of the format. Any change of the writer's layout has to be
    // made here as well.
    EXPECT_EQ(ReadFile(file),
              "{\n"
              "  \"format\": \"tolv-dictionary\",\n"
              "  \"version\": 1,\n"
              "  \"entries\": {\n"
              "    \"greeting\": {\n"
              "      \"type\": \"text\",\n"
              "      \"value\": \"Hi\"\n"
              "    },\n"
              "    \"old\": {\n"
              "      \"type\": \"text\",\n"
              "      \"encoding\": \"latin-1\",\n"
              "      \"value\": \"caf\xC3\xA9\"\n"
              "    },\n"
              "    \"score\": {\n"
              "      \"type\": \"int\",\n"
              "      \"value\": 42\n"
              "    }\n"
              "  }\n"
              "}\n");
}

// The document is written by hand; it must be the JSON that nlohmann-json
// itself would write for it, escapes and empty lists included.
TEST_F(DictionaryFile, TheWrittenDocumentIsExactlyWhatAJsonLibraryWrites) {
    JsonDictionary d(nullptr, Ownership::kMade);
    Fill(d);
    d.SetString(String("controls"), String("\x01\x1f\x7f\b\f\n\r\t\"quoted\" back\\slash /"));
    d.SetString(String("key \"with\" escapes\n"), String("v"));
    // The second, empty set checks the form of an "entries" object without members, which the
    // writer must put as {} on one line to agree with the library.
    for (const JsonDictionary::Entries& entries : {d.AllEntries(), JsonDictionary::Entries{}}) {
        std::string text;
        ASSERT_TRUE(JsonDictionary::EncodeDocument(entries, text, nullptr));
        // The ordered variant keeps members as they stood in the text. The plain json type would
        // sort them by name and then differ from the written order of format, version and entries.
        // dump adds no line break at the end, so one is appended for the comparison.
        EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2) + "\n");
    }
}

TEST_F(DictionaryFile, ReadsAHandWrittenFile) {
    const std::string file = folder_.File("hand.json");
    // Differs from a saved file in several ways at once: an unknown member to skip, the version
    // before the format, a value before its type, and free spacing. A person editing a file may
    // produce any of these.
    WriteFile(file, R"({"version": 1, "format": "tolv-dictionary", "comment": "ignored",
        "entries": {"n": {"value": 9007199254740993, "type": "int64"},
                    "l": {"type": "text-list", "value": ["a", "\u00e9"], "encoding": "latin-1"},
                    "t": {"type": "text", "value": "x"}}})");
    JsonDictionary d(&log_, Ownership::kMade);
    ASSERT_TRUE(d.LoadState(String(file.c_str()))) << d.LastError();
    // The number in the file is 2 to the power 53, plus 1. Read by way of a double it would become
    // 9007199254740992, so the reader has to keep integers as integers.
    std::int64_t n = 0;
    EXPECT_TRUE(d.GetEightByteValue(String("n"), n));
    EXPECT_EQ(n, 9007199254740993LL);  // above 2^53: kept exactly
    StringArray list(10, 30);
    ASSERT_TRUE(d.GetStringList(String("l"), list));
    EXPECT_STREQ(list.At(1).text, "\xE9");
}

// Members in any order, a value before its type, repeated keys (the last
// counts) and nested values of members that are not read.
TEST_F(DictionaryFile, ReadsMembersInAnyOrderAndTheLastOfARepeatedKey) {
    const std::string file = folder_.File("order.json");
    // In the entry "l" the value comes first, so whether its text is to be latin-1 is known only
    // after the value has been passed. The first "bad" is not even an object, yet it must not fail
    // the load, because a later "bad" takes its place.
    WriteFile(file, R"({"comment": {"nested": [1, {"a": []}]}, "entries": {
        "l": {"value": ["\u00e9", "b"], "encoding": "latin-1", "type": "text-list"},
        "n": {"value": [1, -2], "type": "int-list"},
        "t": {"type": "text", "value": "first"}, "t": {"type": "text", "value": "second"},
        "bad": 5, "bad": {"type": "int64", "value": -9223372036854775808}},
        "version": 1, "format": "tolv-dictionary"})");
    JsonDictionary d(&log_, Ownership::kMade);
    ASSERT_TRUE(d.LoadState(String(file.c_str()))) << d.LastError();
    StringArray texts(10, 30);
    ASSERT_TRUE(d.GetStringList(String("l"), texts));
    ASSERT_EQ(texts.count, 2);
    EXPECT_STREQ(texts.At(0).text, "\xE9");
    IntArray numbers(10, 30);
    ASSERT_TRUE(d.GetIntList(String("n"), numbers));
    EXPECT_EQ(numbers.At(1), -2);
    String text;
    ASSERT_TRUE(d.GetString(String("t"), text));
    EXPECT_STREQ(text.text, "second");
    std::int64_t big = 0;
    ASSERT_TRUE(d.GetEightByteValue(String("bad"), big));
    EXPECT_EQ(big, std::numeric_limits<std::int64_t>::min());
    // Six entries are written under four names: l, n, t and bad. The two that were replaced must
    // not be counted.
    EXPECT_EQ(d.AllEntries().size(), 4u);
}

// Each case writes one faulty file and loads it into a filled dictionary. Four things must hold
// together: the answer is false, the entries are as before, the reason names file and problem, and
// the log holds that same reason.
TEST_F(DictionaryFile, ABadFileAnswersFalseChangesNothingAndLogsFileAndProblem) {
    const std::string good = folder_.File("good.json");
    {
        JsonDictionary writer(nullptr, Ownership::kMade);
        Fill(writer);
        ASSERT_TRUE(writer.SaveState(String(good.c_str())));
    }
    // The real output of a save. The "truncated" case cuts it in half, as a file would look if it
    // had been written only in part.
    const std::string saved = ReadFile(good);
    auto doc = [](const std::string& entries) {
        return R"({"format": "tolv-dictionary", "version": 1, "entries": {)" + entries + "}}";
    };
    // One faulty file. The name also becomes part of the file name, so it must be unique and
    // contain no slash. The content "-folder" stands for a directory in place of the file. The
    // problem is a piece of the expected message and not the whole of it.
    struct Case {
        const char* name;
        std::string content;  // no file at all when "-"
        const char* problem;
    };
    // Several cases sit one step past a limit: 2147483648 is one above the largest int, and
    // -2147483649 is one below the smallest. Of 5000 opening brackets the one at byte 33 is the
    // first too deep, and 32 brackets inside the outer object also make 33 levels. The document
    // without entries is 58 bytes long, so a NUL after it stands at byte 59. That NUL is added
    // with an explicit length of 8, since a plain C string would end at it.
    const Case cases[] = {
        {"missing", "-", "No such file or directory"},
        {"truncated", saved.substr(0, saved.size() / 2), "not a JSON document"},
        {"empty", "", "not a JSON document"},
        {"not json", "format = dictionary\n", "not a JSON document"},
        {"json array", "[1, 2]", "JSON object is expected"},
        {"other format", R"({"format": "something", "version": 1, "entries": {}})", "\"format\""},
        {"newer version", R"({"format": "tolv-dictionary", "version": 2, "entries": {}})", "version 2"},
        {"no entries", R"({"format": "tolv-dictionary", "version": 1})", "\"entries\""},
        {"entry not object", doc(R"("k": 5)"), "entry \"k\" is not an object"},
        {"no type", doc(R"("k": {"value": 5})"), "has no \"type\""},
        {"no value", doc(R"("k": {"type": "int"})"), "has no \"value\""},
        {"unknown type", doc(R"("k": {"type": "float", "value": 1.5})"), "unknown type \"float\""},
        {"int as text", doc(R"("k": {"type": "int", "value": "42"})"), "type \"int\" needs"},
        {"int fraction", doc(R"("k": {"type": "int", "value": 4.5})"), "type \"int\" needs"},
        {"int too big", doc(R"("k": {"type": "int", "value": 2147483648})"), "type \"int\" needs"},
        {"int64 too big", doc(R"("k": {"type": "int64", "value": 9223372036854775808})"), "type \"int64\" needs"},
        {"text as number", doc(R"("k": {"type": "text", "value": 1})"), "type \"text\" needs"},
        {"text with NUL", doc(R"("k": {"type": "text", "value": "a\u0000b"})"), "NUL"},
        {"latin-1 out of range", doc(R"("k": {"type": "text", "encoding": "latin-1", "value": "\u20ac"})"), "U+00FF"},
        {"unknown encoding", doc(R"("k": {"type": "text", "encoding": "utf-16", "value": "x"})"), "encoding"},
        {"text list element", doc(R"("k": {"type": "text-list", "value": ["a", 2]})"), "element 1"},
        {"int list element", doc(R"("k": {"type": "int-list", "value": [1, -2147483649]})"), "element 1"},
        {"int list not list", doc(R"("k": {"type": "int-list", "value": 3})"), "needs a list"},
        // Numbers beyond what the reader holds, named by where they stand.
        {"number overflow", doc(R"("k": {"type": "int", "value": 1e400})"),
         "entry \"k\": number overflow parsing '1e400'"},
        {"number overflow in a list", doc(R"("k": {"type": "int-list", "value": [1, -1e400]})"), "entry \"k\""},
        {"number overflow outside", R"({"format": "tolv-dictionary", "version": 1e999, "entries": {}})",
         "\"version\": number overflow"},
        {"nested without end", std::string(5000, '[') + std::string(5000, ']'),
         "nested more than 32 levels deep at byte 33"},
        {"a folder", "-folder", "it is a directory, not a regular file"},
        // One bad entry spoils the file even after good ones.
        {"late bad entry", doc(R"("a": {"type": "int", "value": 1}, "z": {"type": "int", "value": true})"),
         "entry \"z\""},
        // The file is read as a whole, whatever the order of its members.
        {"bad entry then bad syntax", doc(R"("k": 5, "j": [)"), "not a JSON document"},
        {"entries before a wrong format", R"({"entries": {"k": 5}, "version": 1, "format": "x"})", "\"format\""},
        {"smallest bad key first", doc(R"("z": {"type": "int"}, "b": 5, "m": {"value": 1})"), "entry \"b\""},
        {"last of a repeated key", doc(R"("k": {"type": "int", "value": 1}, "k": {"type": "int"})"),
         "has no \"value\""},
        {"element of a nested list", doc(R"("k": {"type": "int-list", "value": [1, 2, [3]]})"), "element 2"},
        {"NUL before a number", doc(R"("k": {"type": "text-list", "value": ["a", "\u0000", 3]})"), "element 1"},
        // A key is a host text too: it ends at its first zero.
        {"NUL in a key", doc(R"("a\u0000b": {"type": "int", "value": 1})"),
         "entry \"a\\u0000b\": the key holds a NUL character"},
        {"NUL in a key of a bad entry", doc(R"("a\u0000": 5)"), "the key holds a NUL character"},
        // Nothing may follow the document, not even after a NUL.
        {"NUL and garbage after", doc("") + std::string("\0garbage", 8),
         "not a JSON document: a NUL character after the document at byte 59"},
        {"garbage after", doc("") + " {}", "not a JSON document"},
        {"two documents", doc("") + doc(""), "not a JSON document"},
        {"a colon in a list", doc(R"("k": {"type": "text-list", "value": ["a", "b": 1]})"), "not a JSON document"},
        {"a colon after a number", doc(R"("k": {"type": "int-list", "value": [1: 2]})"), "not a JSON document"},
        {"a colon after a value", doc(R"("k": {"type": "int", "value": 1: 2})"), "not a JSON document"},
        {"number with a plus sign", R"({"format": "tolv-dictionary", "version": +1, "entries": {}})",
         "not a JSON document"},
        {"number with a leading zero", doc(R"("k": {"type": "int", "value": 01})"), "not a JSON document"},
        {"lone surrogate", doc(R"("k": {"type": "text", "value": "\ud800"})"), "not a JSON document"},
        {"unescaped control", doc("\"k\": {\"type\": \"text\", \"value\": \"a\tb\"}"), "not a JSON document"},
        {"bad literal", doc(R"("k": {"type": "int", "value": 1, "x": nul})"), "not a JSON document"},
        {"bad syntax in an ignored member", R"({"format": "tolv-dictionary", "version": 1, "entries": {}, "c": [1,]})",
         "not a JSON document"},
        {"33 levels in an ignored member",
         R"({"format": "tolv-dictionary", "version": 1, "entries": {}, "c": )" + std::string(32, '[') +
             std::string(32, ']') + "}",
         "nested more than 32 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder_.File(std::string("bad-") + c.name + ".json");
        // The two special contents are told apart here: "-folder" makes a directory, "-" creates
        // nothing so that the path does not exist, and any other content, the empty one included,
        // is written as a file.
        if (c.content == "-folder") {
            std::filesystem::create_directory(file);
        } else if (c.content != "-") {
            WriteFile(file, c.content);
        }
        JsonDictionary d(&log_, Ownership::kMade);
        Fill(d);
        // A copy taken before the load. A reference would follow the dictionary's own table, and
        // the comparison after the load would then compare that table with itself.
        const auto before = d.AllEntries();
        EXPECT_FALSE(d.LoadState(String(file.c_str())));
        EXPECT_EQ(d.AllEntries(), before);
        EXPECT_THAT(d.LastError(), HasSubstr(file));
        EXPECT_THAT(d.LastError(), HasSubstr(c.problem));
        // The log is shared by all cases. As the reason contains a file name that belongs to this
        // case alone, a line left over from an earlier case cannot satisfy the check.
        EXPECT_THAT(log_.LastErrorLine(), HasSubstr(d.LastError()));
        // The reason can be had in two ways, as the program's string type and as a std::string.
        // Both must give the same text.
        String error;
        d.GetLastError(error);
        EXPECT_EQ(d.LastError(), error.text);
    }
}

// The dictionary reads a document with a quick reader and falls back to a
// careful one for anything unusual; both must read every document the same
// way, and the quick one must take what a save writes (else every load
// silently pays for both).
// Lists of 40 texts and 40 numbers, each element its own, written compact.
std::string LongLists() {
    // The 40 elements reach past the 16th and the 32nd, so a reader that works through lists in
    // strides crosses a boundary twice and ends in the middle of a stride.
    std::string texts, numbers;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 4 and the letters move on with the index. Element 7, for example,
        // is "hh". A reader that shifted elements by one would give a different list.
        texts += (i > 0 ? ",\"" : "\"") + std::string(static_cast<std::size_t>(i % 5), 'a' + i % 26) + "\"";
        // Runs from -100000 for the first element to 208841 for the last, with the sign changing
        // between -4972 at index 12 and 2947 at index 13. The numbers therefore differ in sign and
        // in digit count.
        numbers += (i > 0 ? "," : "") + std::to_string(i * 7919 - 100000);
    }
    return R"({"format":"tolv-dictionary","version":1,"entries":{"n":{"type":"int-list","value":[)" + numbers +
           R"(]},"t":{"type":"text-list","value":[)" + texts + "]}}}";
}

// The rule between the readers goes one way. Whatever the quick one accepts, the careful one must
// accept with equal entries, while the quick one may refuse a good document. DecodeDocument must
// always answer as the careful reader does, in result, entries and message.
TEST_F(DictionaryFile, TheQuickAndTheCarefulReaderReadTheSameEntries) {
    auto doc = [](const std::string& entries) {
        return R"({"format": "tolv-dictionary", "version": 1, "entries": {)" + entries + "}}";
    };
    // What a node file holds: texts without escapes, 8-bit texts, integers
    // at their limits, lists (some empty).
    JsonDictionary plain(nullptr, Ownership::kMade);
    plain.SetString(String("text"), String("100% sure, %s {json: [1]} /"));
    plain.SetString(String("8-bit"), String("caf\xE9"));
    plain.SetString(String("utf8"), String("Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x82\xAC"));
    // Three empty texts are not the same as no texts. This list must keep its count of 3, and the
    // next entry its count of 0.
    StringArray empties(10, 30);
    for (int i = 0; i < 3; ++i) empties.Append(String(""));
    plain.SetStringList(String("empties"), empties);
    plain.SetStringList(String("no.texts"), StringArray(10, 30));
    plain.SetEightByteValue("int64.min", std::numeric_limits<std::int64_t>::min());
    plain.SetInt("int.min", std::numeric_limits<std::int32_t>::min());
    IntArray ints(10, 30);
    ints.Append(std::numeric_limits<std::int32_t>::max());
    plain.SetIntList(String("ints"), ints);
    std::string written;
    ASSERT_TRUE(JsonDictionary::EncodeDocument(plain.AllEntries(), written, nullptr));
    // Texts with quotes, backslashes and control characters are written
    // escaped; their escapes are undone in place.
    JsonDictionary escaped(nullptr, Ownership::kMade);
    Fill(escaped);
    std::string writtenWithEscapes;
    ASSERT_TRUE(JsonDictionary::EncodeDocument(escaped.AllEntries(), writtenWithEscapes, nullptr));
    const struct {
        const char* name;
        std::string text;
        bool quick;  // the quick reader must take it
    } cases[] = {
        {"as saved", written, true},
        {"as saved, with escapes", writtenWithEscapes, true},
        {"nothing", R"({"format": "tolv-dictionary", "version": 1, "entries": {}})", true},
        {"compact lists",
         doc(R"("t":{"type":"text-list","value":["","a"]},"i":{"type":"int-list","value":[-2147483648,0]})"), true},
        {"escapes and pairs", doc(R"("\u00e9\ud83d\ude00": {"type": "text", "value": "\u0041\n\/"})"), true},
        {"members in any order", doc(R"("k": {"value": 9007199254740993, "x": [{"y": null}], "type": "int64"})"), true},
        {"a big unsigned version", R"({"format": "tolv-dictionary", "version": 18446744073709551615, "entries": {}})",
         false},
        {"minus zero", doc(R"("k": {"type": "int", "value": -0})"), false},
        {"repeated keys", doc(R"("k": 5, "k": {"type": "int", "value": 2})"), false},
        {"members given twice, the last counts",
         R"({"format": "tolv-dictionary", "version": 1, "entries": {"a": {"type": "int", "value": 1}},
          "version": 1, "entries": {"k": {"type": "int", "value": [1], "encoding": "latin-1", "encoding": "latin-1",
          "type": "text-list", "value": ["\u00e9"], "type": "text"}, "n": {"type": "int-list", "value": [1],
          "value": 2, "type": "int"}}})",
         false},
        {"members given twice, each one read",
         doc(R"("k": {"type": "text", "value": ["x"], "value": "last"}, "l": {"type": "int", "type": "text-list",)"
             R"( "value": []})"),
         true},
        {"keys out of order, one repeated",
         doc(R"("b": {"type": "int", "value": 1}, "a": {"type": "text", "value": "x"}, "\u0062": )"
             R"({"type": "text-list", "value": ["last"]}, "ab": {"type": "int64", "value": -5}, "": )"
             R"({"type": "int-list", "value": [3]})"),
         true},
        {"repeated entries", R"({"entries": {"a": 1}, "format": "tolv-dictionary", "version": 1, "entries": {}})",
         false},
        {"fractions and exponents outside", R"({"format": "tolv-dictionary", "version": 1, "x": [1.5e3, -0.0, 1e-400],
          "entries": {}})",
         false},
        {"20-digit integer", doc(R"("k": {"type": "int64", "value": 99999999999999999999})"), false},
        {"latin-1", doc(R"("k": {"type": "text-list", "encoding": "latin-1", "value": ["\u00ff", "a"]})"), true},
        {"byte order mark", "\xEF\xBB\xBF" + doc(""), false},
        {"an empty list", doc(R"("k": {"type": "int-list", "value": []})"), false},
        {"a list of another kind", doc(R"("k": {"type": "int-list", "value": ["a"]})"), false},
        {"spaces after", doc("") + " \n\t\r ", false},
        {"latin-1 without escapes",
         doc(R"("k": {"type": "text-list", "encoding": "latin-1", "value": [")"
             "\xC3\xA9\xC2\x80"
             R"(", "a", ")"
             "\xC3\xBF"
             R"("]}, "t": {"type": "text", "encoding": "latin-1", "value": ")"
             "\xC3\xBF!"
             R"("})"),
         true},
        {"latin-1 beyond U+00FF",
         doc(R"("k": {"type": "text-list", "encoding": "latin-1", "value": ["a", ")"
             "\xC4\x80"
             R"("]})"),
         false},
        {"lists longer than a stride", LongLists(), true},
        {"entries repeated after the first was read",
         R"({"format": "tolv-dictionary", "version": 1, "entries": {}, "x": 1, "entries": {"k": 5}})", false},
        {"a number then a letter", doc(R"("k": {"type": "int-list", "value": [1, 2x]})"), false},
        {"a leading zero", doc(R"("k": {"type": "int-list", "value": [01]})"), false},
        {"a list left open", doc(R"("k": {"type": "text-list", "value": ["a", "b")"), false},
        // Names of members, types, the format and the encoding mean what
        // their escapes spell.
        {"escaped names, types, format and encoding",
         R"({"\u0066ormat": "tolv\u002ddictionary", "v\u0065rsion": 1, "\u0065ntries": {"k": {"\u0074ype":)"
         R"( "t\u0065xt", "\u0065ncoding": "latin\u002d1", "v\u0061lue": "\u00e9"}, "l": {"type":)"
         R"( "\u0069nt\u002dlist", "value": [1]}, "t": {"type": "text\/list", "value": "x", "type":)"
         R"( "text\u002Dlist", "value": ["a"]}}})",
         true},
        {"escaped names of members no reader knows",
         doc(R"("k": {"\ud83d\ude00\/\n": [{"\"": 1}], "type": "int", "value": 1, "type\u0000": "x",)"
             R"( "a member name longer than any the reader knows, \u0041": 1})"),
         true},
        {"escaped names about as long as the longest known, ending in a wide character",
         doc(R"("k": {"aaaaaaaaaaaaaaa\ud83d\ude00": 1, "aaaaaaaaaaaaaaaa\ud83d\ude00": 2,)"
             R"( "aaaaaaaaaaaaaaaaa\ud83d\ude00": 3, "type": "int", "value": 4})"),
         true},
        {"an escaped format one character too long",
         R"({"format": "tolv-dictionar\u0079\u0000", "version": 1, "entries": {}})", false},
        {"an escaped NUL makes another name", doc(R"("k": {"type\u0000": "int", "value": 1})"), false},
        {"an escaped type no reader knows", doc(R"("k": {"type": "\u0069nteger", "value": 1})"), false},
        {"an escaped type longer than any known",
         doc(R"("k": {"type": "text-list\u0000 and a tail longer than any type", "value": []})"), false},
        {"an escaped type that is a prefix", doc(R"("k": {"type": "in\u0074-", "value": 1})"), false},
        {"an escaped format of another kind", R"({"format": "tolv\u002dDictionary", "version": 1, "entries": {}})",
         false},
        {"an escaped encoding of another kind",
         doc(R"("k": {"type": "text", "encoding": "latin\u002d2", "value": "a"})"), false},
        {"an escaped name with a bad escape", doc(R"("k": {"typ\x": "int", "value": 1})"), false},
        {"an escaped type with a lone surrogate", doc(R"("k": {"type": "\ud800int", "value": 1})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDictionary::Entries careful, quick;
        std::string carefulError;
        // Both readers are called directly on the same text and into separate tables, so neither
        // can hide a difference behind the other, as could happen through DecodeDocument.
        const bool carefulRead = TolvHost::DecodeDictionaryDocumentCarefully(c.text, careful, &carefulError);
        const bool quickRead = TolvHost::DecodeDictionaryDocumentQuickly(c.text, quick);
        if (c.quick) {
            EXPECT_TRUE(quickRead);
        }
        // Nothing is asked of a document the quick reader refused, since the careful one then
        // decides. An acceptance is final, and so it has to be right.
        if (quickRead) {
            EXPECT_TRUE(carefulRead);
            EXPECT_EQ(quick, careful);
        }
        JsonDictionary::Entries combined;
        std::string error;
        EXPECT_EQ(JsonDictionary::DecodeDocument(c.text, combined, &error), carefulRead);
        EXPECT_EQ(combined, careful);
        // The quick reader has no way to report a reason. The message must come from the careful
        // reader, and it must be empty when the document was read.
        EXPECT_EQ(error, carefulError);
    }
}

// Entries stored after a load join those read from the file: one table
// in key order, the replaced ones gone, saved as if every entry had been
// stored one by one.
TEST_F(DictionaryFile, EntriesStoredAfterALoadJoinTheLoadedOnesInKeyOrder) {
    const std::string file = folder_.File("loaded.json");
    // The keys stand in the order e, a, c, so the loaded table cannot be in key order merely
    // because the file was.
    WriteFile(file, R"({"format": "tolv-dictionary", "version": 1, "entries": {"e": {"type": "int", "value": 5},
        "a": {"type": "text", "value": "from the file"}, "c": {"type": "int-list", "value": [1, 2]}}})");
    JsonDictionary loaded(&log_, Ownership::kMade);
    ASSERT_TRUE(loaded.LoadState(String(file.c_str()))) << loaded.LastError();
    // The yardstick: it gets the same entries from the setters alone and never reads a file.
    JsonDictionary stored(&log_, Ownership::kMade);
    stored.SetString(String("a"), String("from the file"));
    stored.SetInt("e", 5);
    // The same changes go to both. "b" falls between loaded keys, "c" replaces a loaded list by a
    // text, "0" sorts before everything else, and "f" comes last.
    for (JsonDictionary* d : {&loaded, &stored}) {
        d->SetInt("b", 2);
        d->SetString(String("c"), String("replaced"));
        d->SetString(String("0"), String("first"));
        Store(*d, "f", Kind::kIntList);
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : loaded.AllEntries()) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "a", "b", "c", "e", "f"}));
    EXPECT_EQ(loaded.AllEntries(), stored.AllEntries());
    // Also compares a copy of the table, because entries read from a file and entries stored later
    // must both be carried over when the table is copied.
    const JsonDictionary::Entries copy = loaded.AllEntries();
    EXPECT_EQ(copy, stored.AllEntries());
    String text;
    ASSERT_TRUE(loaded.GetString(String("c"), text));
    EXPECT_STREQ(text.text, "replaced");
    EXPECT_EQ(loaded.GetValueType(String("e")), 1);
    const std::string fromLoaded = folder_.File("from-loaded.json"), fromStored = folder_.File("from-stored.json");
    ASSERT_TRUE(loaded.SaveState(String(fromLoaded.c_str())));
    ASSERT_TRUE(stored.SaveState(String(fromStored.c_str())));
    EXPECT_EQ(ReadFile(fromLoaded), ReadFile(fromStored));
}

// A list keeps only where every 16th element starts: each element reads
// back where it lies around those marks, through a file and from the
// setters, by index, in order and through the getters.
TEST_F(DictionaryFile, EveryElementOfAListReadsBackWhereverItLies) {
    // The sizes lie around the marks at every 16th element: just below, at and just above 16, then
    // 32 and 33. To these come the empty list, a single element, and 100, which ends between two
    // marks.
    for (std::int32_t n : {0, 1, 15, 16, 17, 32, 33, 100}) {
        SCOPED_TRACE(n);
        StringArray texts(10, 30);
        IntArray ints(10, 30);
        for (std::int32_t i = 0; i < n; ++i) {
            // The lengths repeat from 0 to 6, so an element's start cannot be worked out from its
            // index, and empty texts occur at changing distances from the marks.
            texts.Append(String(std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26)).c_str()));
            // Every third number is negative and long, as -3000009 at index 3, while the others
            // are just their index. Neighbours thus take up very different numbers of digits. The
            // largest magnitude, 99000297 at index 99, still fits in 32 bits.
            ints.Append(i % 3 == 0 ? -i * 1000003 : i);
        }
        JsonDictionary set(&log_, Ownership::kMade);
        set.SetStringList(String("t"), texts);
        set.SetIntList(String("n"), ints);
        const std::string file = folder_.File("lists.json");
        ASSERT_TRUE(set.SaveState(String(file.c_str())));
        JsonDictionary loaded(&log_, Ownership::kMade);
        ASSERT_TRUE(loaded.LoadState(String(file.c_str())));
        // One list was built by a setter and the other by the file reader. Both must answer alike
        // to each way of access.
        for (JsonDictionary* d : {&set, &loaded}) {
            const auto textList = std::get<TolvHost::TextList>(d->AllEntries().at("t"));
            const auto intList = std::get<TolvHost::IntList>(d->AllEntries().at("n"));
            ASSERT_EQ(textList.size(), static_cast<std::size_t>(n));
            ASSERT_EQ(intList.size(), static_cast<std::size_t>(n));
            // Goes backwards, so that an element has to be found from its index and not by
            // continuing from the one read before.
            for (std::int32_t i = n - 1; i >= 0; --i) {
                EXPECT_STREQ(textList[static_cast<std::size_t>(i)], texts.items[i].text) << i;
                EXPECT_EQ(intList[static_cast<std::size_t>(i)], ints.items[i]) << i;
            }
            std::int32_t at = 0;
            // The counter serves as the expected index and as the number of visits. Ending at n
            // shows that no element was left out or visited twice.
            textList.ForEach([&](std::string_view text) { EXPECT_EQ(text, texts.items[at++].text); });
            EXPECT_EQ(at, n);
            StringArray textsOut(10, 30);
            IntArray intsOut(10, 30);
            ASSERT_TRUE(d->GetStringList(String("t"), textsOut));
            ASSERT_TRUE(d->GetIntList(String("n"), intsOut));
            ASSERT_EQ(textsOut.count, n);
            ASSERT_EQ(intsOut.count, n);
            for (std::int32_t i = 0; i < n; ++i) {
                EXPECT_STREQ(textsOut.items[i].text, texts.items[i].text) << i;
                EXPECT_EQ(intsOut.items[i], ints.items[i]) << i;
            }
        }
        EXPECT_EQ(loaded.AllEntries(), set.AllEntries());
    }
}

// A message quotes at most a short excerpt of the input, however large the
// bad token, key or type name, and says where it is.
TEST(DictionaryDocument, AMessageQuotesOnlyAShortExcerptOfTheInput) {
    // Ten megabytes, so that a message holding the whole token would be far beyond the limit
    // checked below.
    const std::string huge(10 * 1024 * 1024, 'x');
    auto doc = [](const std::string& entries) {
        return R"({"format": "tolv-dictionary", "version": 1, "entries": {)" + entries + "}}";
    };
    const struct {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"unterminated string", R"({"format": ")" + huge, "not a JSON document: parse error at line 1, column"},
        {"long key of a bad entry", doc("\"" + huge + "\": 5"), "entry \"xxxxxxxx"},
        {"long type name", doc(R"("k": {"type": ")" + huge + R"(", "value": 1})"), "unknown type \"xxxx"},
        {"long number", doc(R"("k": {"type": "int", "value": 1)" + std::string(1000000, '0') + "})"),
         "number overflow parsing '1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDictionary::Entries entries;
        std::string error;
        EXPECT_FALSE(JsonDictionary::DecodeDocument(c.text, entries, &error));
        EXPECT_THAT(error, HasSubstr(c.expected));
        // The dots mark where a quotation was cut. Without them a reader of the message could take
        // the excerpt for the full key or number.
        EXPECT_THAT(error, HasSubstr("..."));
        // The failure output is cut to 300 characters as well, otherwise a broken limit would
        // flood the test log with megabytes.
        EXPECT_LT(error.size(), 300u) << error.substr(0, 300);
    }
}

// A deciphered document's faults are told by place, never by content: no
// key, value or fragment of it is in the reason.
TEST(DictionaryDocument, ADecipheredDocumentsFaultSaysWhereNeverWhat) {
    auto doc = [](const std::string& entries) {
        return R"({"format": "tolv-dictionary", "version": 1, "entries": {)" + entries + "}}";
    };
    // Places are counted from 1. In the first case the 30 bytes up to the space after the comma
    // are well formed, so the fault is at byte 31. In the second the bad entry comes after a good
    // one and is "entry number 2". Where an ordinary message would quote the name or the version
    // found, these give just what is accepted.
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {R"({"format": "tolv-dictionary", SECRET)", "not a JSON document: syntax error at byte 31"},
        {doc(R"("A": {"type": "int", "value": 1}, "SECRET": {"type": "int", "value": "SECRET"})"),
         "entry number 2: type \"int\" needs an integer from -2147483648 to 2147483647"},
        {doc(R"("SECRET": {"type": "SECRET", "value": 1})"),
         "entry number 1: unknown type (text, int, int64, text-list or int-list)"},
        {doc(R"("SECRET": {"type": "int", "value": 1e400})"), "not a dictionary file: a value the reader cannot hold"},
        {R"({"format": "tolv-dictionary", "version": "SECRET", "entries": {}})",
         "dictionary file without a \"version\""},
        {R"({"format": "tolv-dictionary", "version": 7, "entries": {}})",
         "dictionary file of another version; this program reads version 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonDictionary::Entries entries;
        std::string error;
        // The last argument asks for reasons without content. Callers that leave it out, as the
        // tests above do, get messages that quote keys and values.
        EXPECT_FALSE(JsonDictionary::DecodeDocument(c.text, entries, &error, true));
        // The whole reason is compared and not a piece of it, because a piece could match even if
        // a fragment of the document had been added.
        EXPECT_EQ(error, c.reason);
    }
}

TEST_F(DictionaryFile, AFailedSaveAtAnyStepKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    const std::string file = folder_.File("state.json");
    JsonDictionary d(&log_, Ownership::kMade);
    d.SetString(String("version"), String("old"));
    ASSERT_TRUE(d.SaveState(String(file.c_str())));
    const std::string before = ReadFile(file);
    // Taken after a successful save, so it shows the folder as it should look again after each
    // failed one.
    const std::string listing = folder_.Listing();

    using TolvTesting::Fault;
    // One round for each step of a save that can be made to fail. The file must be the old one
    // after any of them, so the new content has to be complete elsewhere before it takes the old
    // file's place.
    for (Fault fault : {Fault::kCreate, Fault::kWrite, Fault::kSync, Fault::kRename}) {
        SCOPED_TRACE(static_cast<int>(fault));
        d.SetString(String("version"), String("new, never saved"));
        TolvTesting::InjectFault(fault);
        const bool saved = d.SaveState(String(file.c_str()));
        // The fault is switched off before the checks, and the result is kept in a variable for
        // that purpose. The checks read files themselves and should not meet a fault meant for the
        // save.
        TolvTesting::InjectFault(Fault::kNone);
        EXPECT_FALSE(saved);
        EXPECT_EQ(ReadFile(file), before);
        // An equal listing shows that a failed save removed whatever it had created on the way.
        EXPECT_EQ(folder_.Listing(), listing);
        EXPECT_THAT(log_.LastErrorLine(), HasSubstr(file + ": cannot save:"));
    }
    // A dictionary that took no part in the failed saves reads the file, which shows that it is
    // still a complete document.
    JsonDictionary reader(&log_, Ownership::kMade);
    EXPECT_TRUE(reader.LoadState(String(file.c_str())));
}

TEST_F(DictionaryFile, SaveMakesMissingFoldersAndKeepsTheModeOfAReplacedFile) {
    // None of the three folders exists in a new temporary folder, so the first save has to create
    // the whole chain.
    const std::string file = folder_.File("a/b/c/state.json");
    JsonDictionary d(&log_, Ownership::kMade);
    ASSERT_TRUE(d.SaveState(String(file.c_str())));
    namespace fs = std::filesystem;
    // Narrows the mode to reading and writing by the owner. A save that puts a new file in place
    // of the old one would give it a fresh mode, so the mode has to be carried over or the file
    // would become open to more users than before.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    d.SetInt("n", 1);
    ASSERT_TRUE(d.SaveState(String(file.c_str())));
    // The mask keeps the nine read, write and execute bits and leaves out special ones such as the
    // sticky bit.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The target exists but cannot be replaced by a file. The save must answer false and name the path
// in its reason.
TEST_F(DictionaryFile, SaveIntoAPathThatIsAFolderFailsWithTheReason) {
    JsonDictionary d(&log_, Ownership::kMade);
    const std::string target = folder_.Path().string();
    EXPECT_FALSE(d.SaveState(String(target.c_str())));
    EXPECT_THAT(d.LastError(), HasSubstr(target));
}

}  // namespace
