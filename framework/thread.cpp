/*
 * Creates, signals and closes the kernel event through which a thread object announces
 * termination.
 */
#include "framework/thread.h"

namespace TolvBase {

Thread::~Thread() {}

// Manual reset (kTrue) lets one SetEvent release every waiter, present or later.
WIN32_Thread::WIN32_Thread() : terminateHandle_(Win32::CreateEventA(nullptr, Win32::kTrue, Win32::kFalse, nullptr)) {}

WIN32_Thread::~WIN32_Thread() {
    if (terminateHandle_ != nullptr) Win32::CloseHandle(terminateHandle_);
}

void WIN32_Thread::RequestTermination() {
    if (terminateHandle_ != nullptr) Win32::SetEvent(terminateHandle_);
}

}  // namespace TolvBase
