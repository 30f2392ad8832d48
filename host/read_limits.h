// The most that the reference host reads of each kind of file handed to it:
// a file over its limit is refused with the limit named, before anything of
// it is used. The tools above the host keep their own beside their readers
// (tolv's script, the validator's module file, the authoring tools' inputs);
// the table in host/dictionary_file_format.md ("Limits") lists them all.
//
// A limit is far above what the kind holds in use (a node file of a
// thousand pairs is about 100 KiB, of a million pairs about 100 MiB) and
// far below what would take a machine's memory; a node or globals file
// takes a few times its size in memory while it is loaded.
#pragma once

#include <cstddef>

#include "platform/files.h"

namespace TolvHost {
namespace ReadLimits {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// A node configuration or globals file, plain or enciphered.
constexpr TolvPlatform::Files::SizeLimit kDictionaryFile{256 * kMiB, "a dictionary file"};
// A key file: one line of key text.
constexpr TolvPlatform::Files::SizeLimit kKeyFile{64 * kKiB, "a key file"};
// One line of the Flash player driver's output (a JSON message).
constexpr std::size_t kDriverLineBytes = 16 * kMiB;

}  // namespace ReadLimits
}  // namespace TolvHost
