// Thread: the framework's polymorphic thread type, as the lock sees it.
// WIN32_Thread carries a termination handle: a manual-reset kernel event
// whose signalled state means "this thread is being terminated". A lock
// taken with that thread given ends its wait when the handle is signalled.
#pragma once

#include "platform/win32.h"

namespace TolvBase {

// Thrown by every lock failure that is reported by exception. No data.
class ThreadTerminateException {};

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

class WIN32_Thread : public Thread {
public:
    // Creates the termination event, not signalled. Owned; closed by the
    // destructor. Null when the event could not be made.
    // [thread: any] [fails: a null handle; a lock taken naming this thread
    // then throws ThreadTerminateException]
    WIN32_Thread();
    ~WIN32_Thread() override;

    // The waitable termination handle; valid for the object's lifetime.
    // [thread: any] [owner: the thread object; never close it] [fails: null
    // when the event could not be made]
    Win32::HANDLE GetTerminateHandle() const { return terminateHandle_; }
    // Signals termination; any thread may call it; stays signalled.
    // [thread: any]
    void RequestTermination();

private:
    Win32::HANDLE terminateHandle_;
};

}  // namespace TolvBase
