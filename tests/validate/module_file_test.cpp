// The validator's readers of module files and movies on the real module:
// what they find, and that no cut or damaged file makes them read past
// the end (the sanitizer trees run these).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "validator/module_file.h"

namespace {

using TolvValidate::ExportedNames;
using TolvValidate::FixedVersions;
using TolvValidate::ReadSwf;
using TolvValidate::SwfFacts;

// EXPECT_TRUE records a failure but does not stop, because the ASSERT macros cannot be used in a
// function that returns a value. A caller whose file could not be read still runs on with whatever
// bytes came back, so it needs checks of its own.
std::string Read(const char* path) {
    std::string bytes, error;
    EXPECT_TRUE(TolvValidate::ReadModuleFile(path, bytes, error)) << path << ": " << error;
    return bytes;
}

TEST(ModuleFile, TheModuleExportsExactlyTheCreatorInterfaceMembers) {
    const std::string bytes = Read(TOLV_TEST_MODULE);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExportedNames(bytes, names, error)) << error;
    // Sets make the comparison blind to order and repeats, while a missing name and an extra one
    // both fail it. The expected names are the interface's mangled default and copy constructors,
    // each in its complete-object (C1) and base-object (C2) form, its assignment operator and its
    // vtable.
    const std::set<std::string> found(names.begin(), names.end());
    const std::set<std::string> expected = {
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1Ev",     "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2Ev",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1ERKS0_", "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2ERKS0_",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatoraSERKS0_", "_ZTVN12TolvWorkFlow21IFactoryObjectCreatorE",
    };
    EXPECT_EQ(found, expected);
}

TEST(ModuleFile, AWindowsModulesResourceTableHoldsItsVersionRecordAndMovie) {
    const std::string bytes = Read(TOLV_TEST_MODULE);
    std::vector<TolvValidate::ResourceEntry> entries;
    std::string error;
    // The test module may be of another format, such as ELF. ResourceTable must then refuse it
    // with exactly this message, and the rest of the test does not apply.
    if (TolvValidate::FormatOf(bytes) != TolvValidate::ModuleFormat::kPe) {
        EXPECT_FALSE(TolvValidate::ResourceTable(bytes, entries, error));
        EXPECT_EQ(error, "not a PE file");
        return;
    }
    ASSERT_TRUE(TolvValidate::ResourceTable(bytes, entries, error)) << error;
    std::set<std::string> found;
    for (const TolvValidate::ResourceEntry& entry : entries) {
        found.insert(entry.type + " " + entry.name + " " + std::to_string(entry.language));
        EXPECT_LE(entry.offset + entry.size, bytes.size());
    }
    // Type #16 is the Windows resource type for version records, and 1033 is 0x409, US English.
    // Because found is a set, a count is 0 or 1 and tells presence only.
    EXPECT_EQ(found.count("#16 #1 1033"), 1u);
    EXPECT_EQ(found.count("GUI_INFO #3014 1033"), 1u);
}

TEST(ModuleFile, TheExtraExportOfTheGalleryIsSeen) {
    const std::string bytes = Read(TOLV_TEST_EXTRA_EXPORT_MODULE);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExportedNames(bytes, names, error)) << error;
    EXPECT_NE(std::find(names.begin(), names.end(), "TolvGalleryExtraEntry"), names.end());
}

TEST(ModuleFile, CutOrDamagedModuleFilesAreAnsweredNotOverrun) {
    const std::string bytes = Read(TOLV_TEST_MODULE);
    // The damage loop below writes to the first 1024 bytes by index, so a shorter file must stop
    // the test here. The size also keeps the step between the later cuts at 8 bytes or more.
    ASSERT_GT(bytes.size(), 4096u);
    std::vector<std::string> names;
    std::string error;
    // Cut at many places, among them every byte of the headers.
    // A refusal always says why.
    for (std::size_t size = 0; size < bytes.size(); size += size < 1024 ? 1 : bytes.size() / 509) {
        // A cut file may still be read, since its exports can lie wholly before the cut. Only a
        // refusal is checked, for its message.
        if (!ExportedNames(bytes.substr(0, size), names, error)) {
            EXPECT_FALSE(error.empty()) << "cut at " << size;
        }
    }
    // Each header byte set to 0xFF in turn: offsets and counts run wild.
    for (std::size_t at = 0; at < 1024; ++at) {
        // Each round starts from a fresh copy, so exactly one byte position is damaged at a time
        // and a failure names the byte that caused it.
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(0xFF);
        if (!ExportedNames(damaged, names, error)) {
            EXPECT_FALSE(error.empty()) << "byte " << at;
        }
        std::vector<TolvValidate::ResourceEntry> resources;
        if (!TolvValidate::ResourceTable(damaged, resources, error)) {
            EXPECT_FALSE(error.empty()) << "byte " << at;
        }
    }
    EXPECT_FALSE(ExportedNames("not a module at all", names, error));
    EXPECT_FALSE(error.empty());
}

// Little-endian values written into a file being built.
void Put(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
    // The string grows with zeros when the field lies past its end and never shrinks. Put can
    // therefore patch a field already laid out or, with at equal to bytes.size(), append one.
    if (bytes.size() < at + static_cast<std::size_t>(size)) bytes.resize(at + static_cast<std::size_t>(size), '\0');
    // The low byte goes first and bits above size bytes are dropped: 0xFEEF04BD with size 4
    // becomes BD 04 EF FE. The size must not exceed 8, or the shift would reach the full width of
    // value.
    for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A 64-bit ELF file: a string table holding name, symbols exported
// under it, and tables dynamic symbol tables over the same symbols.
std::string CraftedElf(const std::string& name, std::size_t symbols, std::size_t tables) {
    // The literal is split after \x7f because E and F are hex digits and would be taken into the
    // escape. The bytes after ELF say 64-bit, little-endian and version 1.
    std::string bytes = std::string(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    bytes.resize(64, '\0');
    const std::size_t strings = bytes.size();
    // The leading zero byte gives offset 0 the empty name, so name itself begins at offset 1,
    // which every real symbol below uses. The two zero bytes are the + 2 in the section's size.
    bytes += '\0' + name + '\0';
    const std::size_t symbolTable = bytes.size();
    // Entry 0 is the null symbol ELF requires, hence <= and the symbols + 1 entries of 24 bytes in
    // the section size below.
    for (std::size_t i = 0; i <= symbols; ++i) {
        const std::size_t at = symbolTable + i * 24;
        Put(bytes, at, i == 0 ? 0 : 1, 4);         // the name's offset
        Put(bytes, at + 4, i == 0 ? 0 : 0x12, 1);  // global function
        Put(bytes, at + 6, i == 0 ? 0 : 1, 2);     // defined
        // The value is zero either way, but this write stretches the string to the full 24 bytes
        // of the entry. Without it the last symbol would end early and the section table would
        // start inside it.
        Put(bytes, at + 16, 0, 8);
    }
    const std::size_t sectionTable = bytes.size();
    // Section 0 is the null section and section 1 the string table, so the symbol tables start at
    // index 2.
    const std::size_t count = 2 + tables;
    bytes.resize(sectionTable + count * 64, '\0');
    Put(bytes, sectionTable + 64 + 4, 3, 4);  // the string table
    Put(bytes, sectionTable + 64 + 0x18, strings, 8);
    Put(bytes, sectionTable + 64 + 0x20, name.size() + 2, 8);
    for (std::size_t t = 0; t < tables; ++t) {
        // Every header points at the same symbols, so a thousand tables add only 64 bytes each to
        // the file while claiming a thousand times the symbols. The 1 at 0x28 links each table to
        // string section 1.
        const std::size_t at = sectionTable + (2 + t) * 64;
        Put(bytes, at + 4, 11, 4);  // dynamic symbols
        Put(bytes, at + 0x18, symbolTable, 8);
        Put(bytes, at + 0x20, (symbols + 1) * 24, 8);
        Put(bytes, at + 0x28, 1, 4);
        Put(bytes, at + 0x38, 24, 8);
    }
    Put(bytes, 0x28, sectionTable, 8);
    Put(bytes, 0x3a, 64, 2);
    Put(bytes, 0x3c, count, 2);
    return bytes;
}

// A 32-bit PE file exporting names export0, export1, ... from one data
// section, behind extraSections empty sections; its section table declares
// declaredSections more sections than it holds.
std::string CraftedPe(std::size_t exports, std::size_t extraSections, std::size_t missingSections = 0) {
    std::string bytes = "MZ";
    Put(bytes, 0x3c, 0x40, 4);
    Put(bytes, 0x40, 0x00004550u, 4);
    // The signature at 0x40 takes 4 bytes and the file header at 0x44 takes 20, which puts the
    // optional header at 0x58. Its 32-bit fixed part is 96 bytes, followed by 16 data directories
    // of 8 bytes, the first being the exports.
    const std::size_t optional = 0x58;
    const std::size_t optionalSize = 96 + 16 * 8;
    const std::size_t sections = 1 + extraSections;
    Put(bytes, 0x44 + 2, sections + missingSections, 2);
    Put(bytes, 0x44 + 16, optionalSize, 2);
    Put(bytes, optional, 0x10b, 2);
    const std::size_t table = optional + optionalSize;
    const std::size_t raw = table + sections * 40;
    // The data section: the directory, the three tables, the names.
    std::string data(40, '\0');
    const std::size_t functions = data.size();
    data.resize(functions + exports * 4, '\0');
    const std::size_t nameTable = data.size();
    data.resize(nameTable + exports * 4, '\0');
    const std::size_t ordinals = data.size();
    data.resize(ordinals + exports * 2, '\0');
    const std::uint64_t rva = 0x1000;
    for (std::size_t i = 0; i < exports; ++i) {
        Put(data, functions + i * 4, 0x2000 + i, 4);
        // The name's address is taken from data.size() before the name is appended, so this line
        // must stay ahead of the append. With three exports the tables end at 70, and export0 gets
        // 0x1000 + 70.
        Put(data, nameTable + i * 4, rva + data.size(), 4);
        Put(data, ordinals + i * 2, i, 2);
        data += "export" + std::to_string(i) + '\0';
    }
    Put(data, 16, 1, 4);
    Put(data, 20, exports, 4);
    Put(data, 24, exports, 4);
    Put(data, 28, rva + functions, 4);
    Put(data, 32, rva + nameTable, 4);
    Put(data, 36, rva + ordinals, 4);
    Put(bytes, optional + 96, rva, 4);
    Put(bytes, optional + 100, data.size(), 4);
    // The empty sections first, at addresses far above the data's.
    for (std::size_t s = 0; s < sections; ++s) {
        const std::size_t at = table + s * 40;
        // The data section comes last, so a search from the front passes every empty section for
        // each address. With 5000 names and 2000 sections that would be ten million steps if each
        // name were searched from the start.
        const bool isData = s == extraSections;
        Put(bytes, at + 8, isData ? data.size() : 16, 4);
        Put(bytes, at + 12, isData ? rva : 0x10000000 + s * 16, 4);
        Put(bytes, at + 16, isData ? data.size() : 16, 4);
        Put(bytes, at + 20, isData ? raw : 0, 4);
    }
    // The last section header was written only up to its byte 24 of 40. Padding to raw makes data
    // begin exactly where that header says it does.
    bytes.resize(raw, '\0');
    return bytes + data;
}

TEST(ModuleFile, CraftedTablesCostNoMoreThanTheFileHolds) {
    struct Case {
        const char* what;
        std::string bytes;
        bool readable;
        const char* reason;  // part of the refusal
        std::size_t names;
    };
    const std::string longName(4000, 'n');
    const Case cases[] = {
        {"an ELF file with one table", CraftedElf("exported", 3, 1), true, "", 3},
        {"the same table behind a thousand sections", CraftedElf("exported", 3, 1000), false,
         "more than one dynamic symbol table", 0},
        {"ten thousand symbols naming one long text", CraftedElf(longName, 10000, 1), false,
         "add up to more than the file's size", 0},
        {"a PE file exporting three names", CraftedPe(3, 0), true, "", 3},
        {"five thousand names behind two thousand sections", CraftedPe(5000, 2000), true, "", 5000},
        {"a PE section table cut short", CraftedPe(3, 0, 5), false, "section table is cut short", 0},
    };
    // The limits are about size. Ten thousand symbols sharing a 4000-character name claim 40
    // million characters from a file of about 244 KB. The cut PE declares 6 sections, whose table
    // would end at byte 552 of a 446-byte file.
    for (const Case& c : cases) {
        std::vector<std::string> names;
        std::string error;
        const bool read = ExportedNames(c.bytes, names, error);
        EXPECT_EQ(read, c.readable) << c.what << ": " << error;
        if (c.readable) {
            EXPECT_EQ(names.size(), c.names) << c.what;
            std::size_t bytes = 0;
            for (const std::string& name : names) bytes += name.size();
            // Here bytes is the sum of the name lengths, not the file; names handed back may not
            // add up to more than the file that held them.
            EXPECT_LE(bytes, c.bytes.size()) << c.what;
        } else {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        }
    }
    // The names come back as written, through the section search.
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExportedNames(CraftedPe(50, 300), names, error)) << error;
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "export0");
    EXPECT_EQ(names.back(), "export49");
}

// One block of a version record: length, value length, type, key,
// padding, value, padding, children.
std::string VersionBlock(const std::string& key, const std::string& value, bool text,
                         const std::vector<std::string>& children) {
    // Room for the three 16-bit header fields, which are filled in at the end because the length
    // is known only once the children are in place.
    std::string out(6, '\0');
    // Each character becomes a UTF-16 unit by adding a zero byte, which holds for ASCII keys only.
    // The braces build a string of two characters; parentheses would read c as a count.
    for (char c : key) out += std::string{c, '\0'};
    out += std::string(2, '\0');
    while (out.size() % 4) out += '\0';
    out += value;
    while (out.size() % 4) out += '\0';
    for (const std::string& child : children) {
        out += child;
        while (out.size() % 4) out += '\0';
    }
    // The length covers the padding and the children. Every block ends on a multiple of 4, so
    // padding counted from a block's own start still aligns once it is nested in another.
    Put(out, 0, out.size(), 2);
    Put(out, 2, text ? value.size() / 2 : value.size(), 2);
    Put(out, 4, text ? 1 : 0, 2);
    return out;
}

std::string Utf16Z(const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out + std::string(2, '\0');
}

// A DLL's record of version 2.0.3.4 with one English string table.
std::string VersionRecord(const std::string& fileVersionText, std::uint32_t translation) {
    std::string fixed;
    for (std::uint32_t word : {0xFEEF04BDu, 0x00010000u, 0x00020000u, 0x00030004u, 0x00020000u, 0x00030004u, 0x3Fu, 0u,
                               0x40004u, 2u, 0u, 0u, 0u}) {
        Put(fixed, fixed.size(), word, 4);
    }
    std::string translations;
    Put(translations, 0, translation, 4);
    return VersionBlock(
        "VS_VERSION_INFO", fixed, false,
        {VersionBlock("StringFileInfo", "", true,
                      {VersionBlock("040904B0", "", true,
                                    {VersionBlock("FileVersion", Utf16Z(fileVersionText), true, {}),
                                     VersionBlock("ProductVersion", Utf16Z("2.0.3.4"), true, {})})}),
         VersionBlock("VarFileInfo", "", true, {VersionBlock("Translation", translations, false, {})})});
}

TEST(ModuleFile, TheWholeVersionRecordIsRead) {
    const std::string record = VersionRecord("2, 0, 3, 4", 0x04B00409u);
    TolvValidate::VersionInfo info;
    std::string error;
    ASSERT_TRUE(TolvValidate::ReadVersionInfo(reinterpret_cast<const unsigned char*>(record.data()), record.size(),
                                              info, error))
        << error;
    EXPECT_EQ(info.fileVersion, "2.0.3.4");
    EXPECT_EQ(info.productVersion, "2.0.3.4");
    EXPECT_EQ(info.fileType, 2u);
    ASSERT_EQ(info.stringTables.size(), 1u);
    EXPECT_EQ(info.stringTables[0].key, "040904B0");
    ASSERT_EQ(info.stringTables[0].values.size(), 2u);
    // The string keeps its commas as written, while fileVersion above is built from the fixed
    // numbers 0x00020000 and 0x00030004. The two spellings show which source each field came from.
    EXPECT_EQ(info.stringTables[0].values[0], std::make_pair(std::string("FileVersion"), std::string("2, 0, 3, 4")));
    // The record stores the language word first, then the code page, so 0x04B00409 is written as
    // 09 04 B0 04. The reader reports the language in the high half, matching the string table's
    // key 040904B0.
    EXPECT_EQ(info.translations, std::vector<std::uint32_t>{0x040904B0u});

    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    std::string longer = record;
    // Only the length field changes: the root now claims 8 bytes that the record does not have.
    Put(longer, 0, record.size() + 8, 2);
    std::string renamed = record;
    // Byte 6 is the first character of the root's key, right after the three header fields.
    renamed[6] = 'X';
    std::string childTooLong = record;
    // The first child (StringFileInfo) begins after the root's key and its
    // fixed part: 6 + 32 key bytes, padding, 52 value bytes.
    Put(childTooLong, 92, record.size(), 2);
    const Case cases[] = {
        {"a root longer than the record", longer, "runs past its parent"},
        {"another root key", renamed, "not \"VS_VERSION_INFO\""},
        {"a child longer than its parent", childTooLong, "runs past its parent"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(TolvValidate::ReadVersionInfo(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                   c.bytes.size(), info, error))
            << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    // Cut anywhere: answered, never read past the end (the sanitizer trees).
    for (std::size_t size = 0; size < record.size(); ++size) {
        // The result is ignored on purpose: this loop asks only that no length leads to a read
        // outside the given size.
        TolvValidate::ReadVersionInfo(reinterpret_cast<const unsigned char*>(record.data()), size, info, error);
    }
}

TEST(ModuleFile, TheMovieIsAnUncompressedSwf5WithItsEntryLabel) {
    const std::string movie = Read(TOLV_TEST_MOVIE);
    SwfFacts facts;
    std::string error;
    ASSERT_TRUE(ReadSwf(reinterpret_cast<const unsigned char*>(movie.data()), movie.size(), facts, error)) << error;
    EXPECT_FALSE(facts.compressed);
    EXPECT_EQ(facts.version, 5);
    EXPECT_EQ(facts.declaredLength, movie.size());
    EXPECT_NE(std::find(facts.frameLabels.begin(), facts.frameLabels.end(), "ExternalEntryFrame"),
              facts.frameLabels.end());
    // Unlike a cut module, which may still be read, every shortened movie must be refused. The
    // first 256 lengths are tried one by one, later ones in steps.
    for (std::size_t size = 0; size < movie.size(); size += size < 256 ? 1 : movie.size() / 301) {
        // A cut movie: its last tag runs past the end, or its End tag is gone.
        EXPECT_FALSE(ReadSwf(reinterpret_cast<const unsigned char*>(movie.data()), size, facts, error)) << size;
    }
}

TEST(ModuleFile, FixedVersionsAreReadFromTheFixedFileInformation) {
    // wLength, wValueLength, wType, "VS_VERSION_INFO" in UTF-16, padding,
    // then VS_FIXEDFILEINFO: signature, struct version, file MS/LS,
    // product MS/LS.
    std::vector<unsigned char> record(40, 0);
    // The 40 zero bytes before these words stand for the header, key and padding (6 + 32 + 2).
    // FixedVersions must succeed with them blank, whereas ReadVersionInfo refuses a wrong key. The
    // product version differs from the file version so that a mix-up of the two would show.
    const std::uint32_t words[] = {
        0xFEEF04BDu, 0x00010000u, 0x00020000u, 0x00030004u, 0x00050006u, 0x00070008u, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) record.push_back(static_cast<unsigned char>(word >> (8 * i)));
    }
    std::string file, product, error;
    ASSERT_TRUE(FixedVersions(record.data(), record.size(), file, product, error)) << error;
    EXPECT_EQ(file, "2.0.3.4");
    EXPECT_EQ(product, "5.6.7.8");
    // 44 bytes hold the signature but none of the version words, so the signature alone must not
    // be enough.
    EXPECT_FALSE(FixedVersions(record.data(), 44, file, product, error));
}

}  // namespace
