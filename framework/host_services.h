// What the module requires of the host framework: the context through which
// host objects are reached, and the dictionary, logger and file system.
// Each is reached by type name through the context and then asked
// GetInterface for the interface name; the answer is the reference to keep.
#pragma once

#include <cstdint>

#include "framework/byte_buffer.h"
#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "framework/work_flow_object.h"

namespace TolvWorkFlow {

// Object type names and interface names.
constexpr const char* kDictionaryType = "Dictionary";
constexpr const char* kLoggerType = "Logger";
constexpr const char* kFlashRendererType = "FlashRenderer";
constexpr const char* kFileSystemType = "FileSystem";
constexpr const char* kDictionaryInterface = "IDictionary";
constexpr const char* kLoggerInterface = "ILogger";
constexpr const char* kFlashRendererInterface = "IFlashRenderer";
constexpr const char* kFileSystemInterface = "IFileSystem";

class IWorkFlowContext : public IWorkFlowObject {
public:
    // The host's one shared object of that type, or null. Never given back;
    // lives as long as the context. Any thread.
    // [thread: any] [owner: the host; the caller must never Release it]
    // [fails: null for an unknown type; ask GetInterface of the answer, which
    // may itself be null]
    virtual IWorkFlowObject* GetGlobalObject(const String& type) = 0;
    // A new object of that type owned by the caller (give it back once with
    // Release), or null for an unknown type or on failure. Any thread.
    // [thread: any] [owner: the caller, who gives it back exactly once, also
    // when its GetInterface answers null] [fails: null]
    virtual IWorkFlowObject* CreateObject(const String& type) = 0;

protected:
    ~IWorkFlowContext() = default;
};

// Dictionary type codes answered by GetValueType.
constexpr std::int32_t kValueTypeText = 0;
constexpr std::int32_t kValueTypeInt = 1;
constexpr std::int32_t kValueTypeEightByte = 2;
constexpr std::int32_t kValueTypeNone = -1;  // absent key, or a list

// A keyed store of texts, 32-bit integers, 8-byte integers and lists of texts
// and integers. "[thread: one at a time]": the dictionary takes no lock, so
// its users keep calls from two threads apart. Its first operations (ResetState .. SetEncryptionKey) are
// those of IWorkFlowObject: LoadState/SaveState move the whole dictionary
// from or to a file (false on failure, the dictionary then unchanged).
// Not thread-safe; the host's shared one is used from the host's thread.
class IDictionary : public IWorkFlowObject {
public:
    // Store a copy under key, replacing any entry of any type.
    // [thread: one at a time] [owner: key and value are copied] [fails:
    // false, the entry then unchanged]
    virtual bool SetIntList(const String& key, const IntArray& list) = 0;
    virtual bool SetStringList(const String& key, const StringArray& list) = 0;
    virtual bool SetString(const String& key, const String& value) = 0;
    // Replace the output's whole content with the stored entry. For an absent
    // key or an entry of another type: false, and the output is untouched.
    // [thread: one at a time] [owner: out is the caller's, overwritten]
    // [fails: false, out untouched]
    virtual bool GetIntList(const String& key, IntArray& out) = 0;
    virtual bool GetStringList(const String& key, StringArray& out) = 0;
    virtual bool GetString(const String& key, String& out) = 0;
    virtual bool GetEightByteValue(const String& key, std::int64_t& out) = 0;
    virtual bool GetInt(const String& key, std::int32_t& out) = 0;
    // kValueTypeText, kValueTypeInt, kValueTypeEightByte, or kValueTypeNone
    // for an absent key or a list entry. [thread: one at a time]
    virtual std::int32_t GetValueType(const String& key) = 0;
    // Follows each completed load and save; the host may drop transfer state.
    // [thread: one at a time] [state: after LoadState or SaveState]
    virtual bool EndStateTransfer() = 0;

protected:
    ~IDictionary() = default;
};

// A log channel. Texts are finished lines and are written literally (a
// percent sign is just a character). Any thread; each line is written whole.
class ILogger : public IWorkFlowObject {
public:
    // Names the channel; called once after creation.
    // [thread: the creator's] [state: right after CreateObject, before Log]
    // [owner: path is copied]
    virtual bool SetLogPath(const char* path) = 0;
    // One line. [thread: any] [owner: text is copied] [fails: false, the
    // line lost; callers go on]
    virtual bool Log(const char* text) = 0;
    // One error line under a key. [thread: any] [owner: key and text are
    // copied; neither may hold a secret] [fails: false, the line lost]
    virtual bool LogError(const char* key, const char* text) = 0;

protected:
    ~ILogger() = default;
};

// The host's file access for the module.
class IFileSystem : public IWorkFlowObject {
public:
    // The real path for path; a leading "$TEMP" becomes the user's temporary
    // directory, any other path is answered unchanged.
    // [thread: any] [owner: out overwritten] [fails: false, out untouched]
    virtual bool ExpandPath(const String& path, String& out) = 0;
    // Afterwards the file ExpandPath names for path holds exactly the first
    // bytes.length bytes of bytes.data (missing folders are made, the file
    // is replaced atomically). False on failure; the old file then remains.
    // [thread: any; two writers of one path: one of them wins whole]
    // [owner: bytes is read during the call only] [fails: false, the old
    // file (or none) remains; the reason is the host's to log]
    virtual bool WriteBuffer(const String& path, const ByteBuffer& bytes) = 0;

protected:
    ~IFileSystem() = default;
};

}  // namespace TolvWorkFlow
