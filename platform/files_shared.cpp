#include "platform/files_shared.h"

namespace TolvPlatform {
namespace Files {

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool TooLarge(std::string* error, const SizeLimit& limit) {
    if (error != nullptr) *error = "the file is larger than " + SizeText(limit.bytes) + ", the limit for " + limit.what;
    return false;
}

}  // namespace Files
}  // namespace TolvPlatform
