// tolv_save_and_stall FILE: saves a large dictionary to FILE, and once half
// of it is written prints "writing" and waits to be killed.
#include <cstdio>
#include <string>

#include "host/json_dictionary.h"
#include "platform/files.h"
#include "tests/support/file_faults.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolv_save_and_stall FILE\n");
        return 2;
    }
    TolvHost::JsonDictionary dictionary(nullptr, TolvHost::Ownership::kMade);
    for (int i = 0; i < 2000; ++i) {
        dictionary.SetString(TolvWorkFlow::String(("key" + std::to_string(i)).c_str()),
                             TolvWorkFlow::String("a value that is never fully written"));
    }
    TolvTesting::SetMidWriteHook(&TolvTesting::PrintWritingAndWaitToBeKilled);
    dictionary.SaveState(TolvWorkFlow::String(argv[1]));
    return 1;  // not reached: the hook stalls
}
