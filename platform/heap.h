// Heap: how many bytes the process-wide C heap has handed out and not got
// back, for checks that a module gives back what it allocates. Any thread;
// the figure is a snapshot.
#pragma once

#include <cstdint>

namespace TolvPlatform {

// The C heap's bytes in use into bytes. False when this C library (or a
// sanitizer's replacement heap) does not tell.
bool HeapBytesInUse(std::int64_t& bytes);

}  // namespace TolvPlatform
