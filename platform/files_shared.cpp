/*
 * Words the refusal of an oversized file, and builds and recognizes the temporary names of saves.
 * TemporaryStem cuts a long name, TemporaryName appends pid and number, and TemporaryNameOwner
 * takes such a name apart again to find the pid.
 */
#include "platform/files_shared.h"

namespace TolvPlatform {
namespace Files {

namespace {

// The digits of text from at to end as a number; false when there are
// none, too many, or anything else than digits.
bool Digits(const std::string& text, std::size_t at, std::size_t end, unsigned long long& value) {
    // Eighteen digits stay below 10^18, so value cannot overflow its 64 bits.
    if (at >= end || end - at > 18) return false;
    value = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
    // Only exact multiples get a unit: 1536 gives "1536 bytes", not a rounded "1 KiB".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool TooLarge(std::string* error, const SizeLimit& limit) {
    if (error != nullptr) *error = "the file is larger than " + SizeText(limit.bytes) + ", the limit for " + limit.what;
    return false;
}

std::string TemporaryStem(const std::string& name, std::size_t longest) {
    std::string stem = "." + name;
    if (stem.size() + kTemporarySuffixRoom > longest) {
        // With longest 255 the stem keeps 255 - 26 = 229 bytes; at 26 or less only the dot stays.
        stem.resize(longest > kTemporarySuffixRoom ? longest - kTemporarySuffixRoom : 1);
    }
    return stem;
}

std::string TemporaryName(const std::string& stem, unsigned long long pid, unsigned n) {
    return stem + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
}

unsigned long long TemporaryNameOwner(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') {
        return 0;
    }
    const std::size_t pidAt = stem.size() + 1;
    const std::size_t dot = name.find('.', pidAt);
    // In "s.12.tmp" the dot after the pid is also that of ".tmp"; the length test refuses it,
    // since no number stands between.
    if (dot == std::string::npos || name.size() < dot + 5 || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
    unsigned long long pid = 0, number = 0;
    if (!Digits(name, pidAt, dot, pid) || !Digits(name, dot + 1, name.size() - 4, number)) return 0;
    return pid;
}

}  // namespace Files
}  // namespace TolvPlatform
