// The system calls a save makes (Files::ReplaceFileAtomically), as one table
// of replaceable entries. The shipped program never changes it; a test puts
// its own entries in force to make a save meet a full or failing disk, or
// stop halfway, so the save itself carries no test branch.
#pragma once

#include <cstddef>
#include <string>

namespace TolvPlatform {
namespace Files {

// A descriptor (Linux) or a HANDLE value (Windows).
using FileHandle = long long;

// Each entry answers 0 on success or the system's error code (errno, or
// GetLastError on Windows), which the save reports as the failure.
struct SaveCalls {
    // Creates the file at path, which must not exist (the code for "exists"
    // makes the save try another name), open for writing. privateFile: no
    // one but the saver may read it yet. security (Windows; null on Linux):
    // the security descriptor the file is created with instead, that of
    // the file it is to replace.
    int (*createNew)(const std::string& path, bool privateFile, const void* security, FileHandle* file);
    // Writes all size bytes at the file's end.
    int (*writeAll)(FileHandle file, const void* data, std::size_t size);
    // Brings the file's data to the disk.
    int (*flush)(FileHandle file);
    // Renames from over to, replacing what is there, in one step.
    int (*replace)(const std::string& from, const std::string& to);
};

// The system's own calls.
const SaveCalls& SystemSaveCalls();
// The calls later saves make: SystemSaveCalls() unless overridden.
const SaveCalls& CurrentSaveCalls();
// Puts calls in force for later saves (null: the system's again). Process-
// wide; only while no save runs; *calls must stay valid while in force.
void OverrideSaveCalls(const SaveCalls* calls);

// The codes this system answers for a full disk and for a failing one.
int DiskFullError();
int DiskFailureError();

// A number for a fresh temporary name, unique within the process.
unsigned NextTemporaryNumber();

}  // namespace Files
}  // namespace TolvPlatform
