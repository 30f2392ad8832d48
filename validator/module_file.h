// What the validator reads from a module file and its resources without
// running it: the file's kind, its export table (ELF dynamic symbols or the
// PE export directory), the fixed version of a version record and the facts
// of an SWF movie. Every read is bounded by the bytes given; malformed
// input gives an error text (never empty), never a read past the end.
// Work and memory grow with the file's size and no faster: at most
// O(n log n) steps, and names that add up to at most five times the file's
// size (names read from the file no more than its size; an export by
// ordinal alone, a 4-byte entry, at most 16 bytes as "ordinal N"), for a
// file of at most kModuleFileLimit (256 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace TolvValidate {

enum class ModuleFormat { kUnknown, kElf, kPe };

// The format of the file's first bytes ("" when they are neither).
ModuleFormat FormatOf(const std::string& bytes);
const char* FormatName(ModuleFormat format);

// The largest module file (.so, .dll) the validator reads whole for its
// export table.
constexpr TolvPlatform::Files::SizeLimit kModuleFileLimit{256u * 1024 * 1024, "a module file"};

// Reads a module file whole: a regular file within kModuleFileLimit only.
// False with the reason.
bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error);

// The names the file exports: defined global and weak dynamic symbols of
// default or protected visibility (ELF), or the named exports and
// "ordinal N" for unnamed ones (PE). False with error when the table
// cannot be read: cut short, outside the file, more than one dynamic symbol
// table, or names read from the file that add up to more than its size.
bool ExportedNames(const std::string& bytes, std::vector<std::string>& names, std::string& error);

// The file and product versions of a VS_VERSIONINFO resource ("a.b.c.d").
bool FixedVersions(const unsigned char* data, std::size_t size, std::string& fileVersion, std::string& productVersion,
                   std::string& error);

// A whole VS_VERSIONINFO record: its fixed part and its string and
// translation blocks.
struct VersionInfo {
    std::string fileVersion, productVersion;  // fixed, "a.b.c.d"
    std::uint32_t fileType = 0;               // VFT_DLL is 2
    struct StringTable {
        std::string key;  // "040904B0": language and code page in hex
        std::vector<std::pair<std::string, std::string>> values;
    };
    std::vector<StringTable> stringTables;
    std::vector<std::uint32_t> translations;  // language << 16 | code page
};
// Walks the record's tree (at most four levels; every block within its
// parent). False with the reason when a block is malformed.
bool ReadVersionInfo(const unsigned char* data, std::size_t size, VersionInfo& info, std::string& error);

// One resource of a PE file's resource table: its type, name and language
// ("#16", "#1", 1033; or a name as text) and where its data lies.
struct ResourceEntry {
    std::string type, name;
    std::uint32_t language = 0;
    std::uint64_t offset = 0, size = 0;  // in the file
};
// Reads the resource table of a PE file from its bytes (three levels:
// type, name, language), every directory and datum within the file, each
// directory read once. True with no entries for a file without one.
bool ResourceTable(const std::string& bytes, std::vector<ResourceEntry>& entries, std::string& error);

struct SwfFacts {
    bool compressed = false;
    int version = 0;
    std::uint32_t declaredLength = 0;
    int frameCount = 0;
    std::vector<std::string> frameLabels;  // main timeline, in order
};
// Walks an SWF file's header and main-timeline tags.
bool ReadSwf(const unsigned char* data, std::size_t size, SwfFacts& facts, std::string& error);

}  // namespace TolvValidate
