// What the validator reads from a module file and its resources without
// running it: the file's kind, its export table (ELF dynamic symbols or the
// PE export directory), the fixed version of a version record and the facts
// of an SWF movie. Every read is bounded by the bytes given; malformed
// input gives an error text, never a read past the end.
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
// cannot be read.
bool ExportedNames(const std::string& bytes, std::vector<std::string>& names, std::string& error);

// The file and product versions of a VS_VERSIONINFO resource ("a.b.c.d").
bool FixedVersions(const unsigned char* data, std::size_t size, std::string& fileVersion, std::string& productVersion,
                   std::string& error);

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
