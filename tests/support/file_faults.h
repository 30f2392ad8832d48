// Saves that meet a full or failing disk, or stop halfway: the file layer's
// save calls replaced for a test (platform/files_save_calls.h).
// Process-wide; set them only while no save is running.
#pragma once

namespace TolvTesting {

// Where later saves fail: creating the temporary file (full disk), writing
// it (half of the bytes written, then a full disk), flushing it or renaming
// it over the target (a failing disk). kNone: saves work again.
enum class Fault { kNone, kCreate, kWrite, kSync, kRename };
void InjectFault(Fault fault);

// Called by later saves once half of the bytes are in the temporary file,
// before the rest (null: none); a test kills the process there.
void SetMidWriteHook(void (*hook)());

// A mid-write hook for a helper process: prints "writing" and waits to be
// killed, which is what a save killed half-way leaves behind.
void PrintWritingAndWaitToBeKilled();

}  // namespace TolvTesting
