// Heap: how many bytes the process-wide C heap has handed out and not got
// back, and how many system handles the process holds, for checks that a
// module gives back what it takes. Any thread; each figure is a snapshot.
#pragma once

#include <cstdint>

namespace TolvPlatform {

// The C heap's bytes in use into bytes. False when this C library (or a
// sanitizer's replacement heap) does not tell.
bool HeapBytesInUse(std::int64_t& bytes);

// The handles the process holds into count: open descriptors on POSIX; on
// Windows kernel handles, GDI objects and USER objects, summed. False when
// the system does not tell.
bool HandlesInUse(std::int64_t& count);

}  // namespace TolvPlatform
