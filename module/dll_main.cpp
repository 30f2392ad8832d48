// The module entry point: every notification succeeds; the registration is
// done by static initialisation, not here.
#include "platform/win32.h"

#if defined(_WIN32)
extern "C" Win32::BOOL TOLV_WINAPI DllMain(void*, Win32::DWORD, void*) { return Win32::kTrue; }
#endif
