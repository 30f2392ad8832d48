// What the Linux and Windows file layers share. Internal to platform/.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace TolvPlatform {
namespace Files {

// "64 MiB", "4 KiB" or "1000 bytes".
std::string SizeText(std::size_t bytes);

// Puts the refusal of a file over limit in *error (when given); false.
bool TooLarge(std::string* error, const SizeLimit& limit);

// The room a save's temporary name takes after its stem: .<pid>.<n>.tmp.
constexpr std::size_t kTemporarySuffixRoom = 1 + 10 + 1 + 10 + 4;

// The stem of the temporary names of a save of the file named name (no
// folder): "." + name, cut (the same way every time, so that a later save
// finds what a killed one left) so that stem and suffix fit in longest
// bytes; never shorter than ".".
std::string TemporaryStem(const std::string& name, std::size_t longest);

// stem.<pid>.<n>.tmp (stem may start with its folder).
std::string TemporaryName(const std::string& stem, unsigned long long pid, unsigned n);

// The pid in name when name is exactly one of stem's temporary names
// (stem.<pid>.<n>.tmp, both numbers plain digits), else 0.
unsigned long long TemporaryNameOwner(const std::string& name, const std::string& stem);

}  // namespace Files
}  // namespace TolvPlatform
