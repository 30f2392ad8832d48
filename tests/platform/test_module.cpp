// A small module for the loader tests: exported entry points and a static
// object whose destructor reports the unload.
#if defined(_WIN32)
#define TOLV_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TOLV_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

int* g_unloadCount = nullptr;
int g_inside = 0;

struct UnloadWatch {
    ~UnloadWatch() {
        if (g_unloadCount != nullptr) ++*g_unloadCount;
    }
} g_unloadWatch;

}  // namespace

TOLV_TEST_EXPORT int TolvTestAnswer() { return 42; }

// count is raised by one when the module's static objects are destroyed.
TOLV_TEST_EXPORT void TolvTestWatchUnload(int* count) { g_unloadCount = count; }

// An address inside the module's data.
TOLV_TEST_EXPORT const void* TolvTestInsideAddress() { return &g_inside; }
