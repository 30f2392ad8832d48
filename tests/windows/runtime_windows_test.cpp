// The framework under the real Windows loader and kernel32 (run under Wine).
#include <gtest/gtest.h>

#include "framework/thread.h"
#include "platform/win32.h"

namespace {

TEST(CrossDllThrow, LockFailureInsideADllIsCaughtByTheProgram) {
    // The throw unwinds through two binaries: it needs the one shared libgcc
    // unwinder (with -static-libgcc or -static the process ends here).
    const Win32::HMODULE library = Win32::LoadLibraryA("windows_throwing_library.dll");
    ASSERT_NE(library, nullptr) << "error " << Win32::GetLastError();
    const auto lockWithForeignThread =
        reinterpret_cast<void (*)()>(Win32::GetProcAddress(library, "LockWithForeignThread"));
    ASSERT_NE(lockWithForeignThread, nullptr);
    EXPECT_THROW(lockWithForeignThread(), TolvBase::ThreadTerminateException);
    Win32::FreeLibrary(library);
}

}  // namespace
