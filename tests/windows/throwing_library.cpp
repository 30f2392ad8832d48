// A DLL whose one export fails inside the framework's lock, so that the
// ThreadTerminateException crosses from this DLL into the calling program.
#include <memory>

#include "framework/mutex.h"
#include "framework/thread.h"

extern "C" __declspec(dllexport) void LockWithForeignThread() {
    std::unique_ptr<TolvBase::Mutex> lock(TolvBase::Mutex::Create());
    if (!lock) return;  // the caller sees no exception and fails
    TolvBase::Thread notWin32;
    lock->Lock(&notWin32);  // not a WIN32_Thread: throws without waiting
}
