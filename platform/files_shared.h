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

}  // namespace Files
}  // namespace TolvPlatform
