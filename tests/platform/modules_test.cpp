// Loading, looking into and unloading a module, through Win32:: only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32.h"

namespace {

using Win32::HMODULE;

// Runs the loader calls of Win32:: against a small test module and the running program, checking
// handles, reference counts, file names and error codes. Two tests hand the module the address of
// a local counter, which it raises when its static objects are destroyed, so a real unload shows
// as 0 turning to 1. The tests share one process and with it the module's reference count: each
// load or counted lookup needs its own FreeLibrary, or the module stays loaded past the free that
// should unload it.
bool EndsWith(const std::string& text, const std::string& tail) {
    // The size check must come first: with a tail longer than the text the unsigned subtraction
    // would wrap and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string FileNameOf(HMODULE module) {
    char buffer[4096];
    const Win32::DWORD n = Win32::GetModuleFileNameA(module, buffer, sizeof buffer);
    // Built from the returned length, not from a terminating zero, so a call that answers 0 gives
    // an empty string.
    return std::string(buffer, n);
}

TEST(Modules, LoadCallAndUnloadOnTheLastFree) {
    int unloads = 0;
    HMODULE first = Win32::LoadLibraryA(TOLV_TEST_MODULE);
    ASSERT_NE(first, nullptr);
    // A second load gives the same handle but adds a reference, so two frees are due.
    HMODULE second = Win32::LoadLibraryA(TOLV_TEST_MODULE);
    EXPECT_EQ(second, first);

    using Answer = int (*)();
    using Watch = void (*)(int*);
    auto answer = reinterpret_cast<Answer>(Win32::GetProcAddress(first, "TolvTestAnswer"));
    auto watch = reinterpret_cast<Watch>(Win32::GetProcAddress(first, "TolvTestWatchUnload"));
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(answer(), 42);
    // The module keeps this pointer and writes through it while unloading, so the counter must
    // outlive the last free.
    watch(&unloads);

    // Cleared first, so that the code read below comes from the failed lookup and not from an
    // earlier call.
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::GetProcAddress(first, "TolvTestMissing"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorProcNotFound);

    EXPECT_EQ(Win32::FreeLibrary(second), Win32::kTrue);
    EXPECT_EQ(unloads, 0) << "unloaded while a reference remained";
    EXPECT_EQ(Win32::FreeLibrary(first), Win32::kTrue);
    EXPECT_EQ(unloads, 1);
}

TEST(Modules, MissingFileFailsWithModNotFound) {
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::LoadLibraryA("tolv-no-such-module.bin"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorModNotFound);
}

TEST(Modules, HandleFromAnAddressInside) {
    int unloads = 0;
    HMODULE module = Win32::LoadLibraryA(TOLV_TEST_MODULE);
    ASSERT_NE(module, nullptr);
    reinterpret_cast<void (*)(int*)>(Win32::GetProcAddress(module, "TolvTestWatchUnload"))(&unloads);
    auto inside = reinterpret_cast<const void* (*)()>(Win32::GetProcAddress(module, "TolvTestInsideAddress"));
    ASSERT_NE(inside, nullptr);
    const char* address = static_cast<const char*>(inside());

    HMODULE found = nullptr;
    // This lookup takes no reference. If it did, the two frees below would leave one over and the
    // final count would stay 0.
    ASSERT_EQ(
        Win32::GetModuleHandleExA(
            Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount, address, &found),
        Win32::kTrue);
    EXPECT_EQ(found, module);

    // Without UNCHANGED_REFCOUNT the module gains a reference of its own.
    HMODULE counted = nullptr;
    ASSERT_EQ(Win32::GetModuleHandleExA(Win32::kGetModuleHandleExFlagFromAddress, address, &counted), Win32::kTrue);
    EXPECT_EQ(counted, module);
    EXPECT_EQ(Win32::FreeLibrary(module), Win32::kTrue);
    EXPECT_EQ(unloads, 0);
    EXPECT_EQ(Win32::FreeLibrary(counted), Win32::kTrue);
    EXPECT_EQ(unloads, 1);
}

TEST(Modules, MainProgramByNullAndByAddress) {
    HMODULE byNull = nullptr;
    ASSERT_EQ(Win32::GetModuleHandleExA(Win32::kGetModuleHandleExFlagUnchangedRefcount, nullptr, &byNull),
              Win32::kTrue);
    EXPECT_NE(byNull, nullptr);
    // Static, so that its address lies in the program's own image; an automatic variable would lie
    // on the stack, outside every module.
    static const int insideProgram = 0;
    HMODULE byAddress = nullptr;
    ASSERT_EQ(Win32::GetModuleHandleExA(
                  Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount,
                  reinterpret_cast<const char*>(&insideProgram), &byAddress),
              Win32::kTrue);
    EXPECT_EQ(byAddress, byNull);
    EXPECT_TRUE(EndsWith(FileNameOf(nullptr), TOLV_TEST_PROGRAM_NAME)) << FileNameOf(nullptr);
}

TEST(Modules, AddressOutsideEveryModuleFails) {
    auto heap = std::make_unique<int>(7);
    // Starts as a non-null value, so the null check below proves that the failing call itself
    // cleared it.
    HMODULE found = reinterpret_cast<HMODULE>(&found);
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::GetModuleHandleExA(
                  Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount,
                  reinterpret_cast<const char*>(heap.get()), &found),
              Win32::kFalse);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorModNotFound);
}

TEST(Modules, FileNameIsTheFullPathAndTruncatesToTheBuffer) {
    HMODULE module = Win32::LoadLibraryA(TOLV_TEST_MODULE);
    ASSERT_NE(module, nullptr);
    const std::string full = FileNameOf(module);
    EXPECT_TRUE(EndsWith(full, TOLV_TEST_MODULE_NAME)) << full;
    EXPECT_GT(full.size(), std::string(TOLV_TEST_MODULE_NAME).size()) << "not a full path: " << full;

    // A short buffer: the answer is its size and nothing is written past
    // it. Whether the last character is the path's or a zero differs among
    // Win32 versions, so only the ones before it are checked.
    char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    // The array has six bytes but the call is told of five, which leaves small[5] as a guard.
    EXPECT_EQ(Win32::GetModuleFileNameA(module, small, 5), 5u);
    EXPECT_EQ(std::string(small, 4), full.substr(0, 4));
    EXPECT_EQ(small[5], 'x');
    EXPECT_EQ(Win32::FreeLibrary(module), Win32::kTrue);
}

}  // namespace
