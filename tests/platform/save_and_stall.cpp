// platform_save_and_stall FILE: saves a few kilobytes to FILE and, once half
// of them are in the temporary file, prints "writing" and waits to be
// killed: what a save killed half-way leaves behind.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "tests/support/file_faults.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: platform_save_and_stall FILE\n");
        return 2;
    }
    const std::string bytes(8192, 's');
    TolvTesting::SetMidWriteHook(&TolvTesting::PrintWritingAndWaitToBeKilled);
    std::string error;
    TolvPlatform::Files::ReplaceFileAtomically(argv[1], bytes.data(), bytes.size(), &error);
    std::fprintf(stderr, "platform_save_and_stall: the save ended: %s\n", error.c_str());
    return 1;
}
