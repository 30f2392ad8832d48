/*
 * Objects are handed out by type name: GetGlobalObject returns the address of a member,
 * CreateObject a new object built with the context's log and current settings. The cipher settings
 * and the renderer factory are the state that can change, and both are copied out under lock_
 * before use.
 */
#include "host/reference_context.h"

#include <cstring>
#include <new>

namespace TolvHost {

namespace {

// The match is exact and case-sensitive; a String without text matches no type.
bool Is(const String& type, const char* name) { return type.text != nullptr && std::strcmp(type.text, name) == 0; }

}  // namespace

ReferenceContext::ReferenceContext(LogSink* log, const CipherSettings& settings)
    : HostObject("WorkFlowContext", "IWorkFlowContext", Ownership::kShared),
      log_(log),
      settings_(settings),
      globalDictionary_(log, Ownership::kShared, settings),
      globalLogger_(log, Ownership::kShared),
      globalRenderer_(Ownership::kShared),
      globalFileSystem_(Ownership::kShared) {
    globalLogger_.SetLogPath("/Host");
}

ReferenceContext::~ReferenceContext() = default;

IWorkFlowObject* ReferenceContext::GetGlobalObject(const String& type) {
    if (Is(type, TolvWorkFlow::kDictionaryType)) return &globalDictionary_;
    if (Is(type, TolvWorkFlow::kLoggerType)) return &globalLogger_;
    if (Is(type, TolvWorkFlow::kFlashRendererType)) return &globalRenderer_;
    if (Is(type, TolvWorkFlow::kFileSystemType)) return &globalFileSystem_;
    return nullptr;
}

IWorkFlowObject* ReferenceContext::CreateObject(const String& type) {
    if (Is(type, TolvWorkFlow::kDictionaryType)) {
        auto* dictionary = new (std::nothrow) JsonDictionary(log_, Ownership::kMade, Settings());
        // The dictionary is given a pointer to a member of this context, one reason why the
        // context must outlive what it makes.
        if (dictionary != nullptr) dictionary->SetHandOver(&handOver_);
        return dictionary;
    }
    if (Is(type, TolvWorkFlow::kLoggerType)) return new (std::nothrow) FileLogger(log_, Ownership::kMade);
    if (Is(type, TolvWorkFlow::kFileSystemType)) return new (std::nothrow) HostFileSystem(Ownership::kMade);
    if (Is(type, TolvWorkFlow::kFlashRendererType)) {
        RendererFactory factory;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The factory is called on a copy after the lock is released, because it receives this
            // context and may call Settings or CreateObject, which take the same lock.
            factory = rendererFactory_;
        }
        if (factory) return factory(*this);
        return new (std::nothrow) RecordingFlashRenderer(Ownership::kMade);
    }
    return nullptr;
}

void ReferenceContext::SetFlashRendererFactory(RendererFactory factory) {
    std::lock_guard<std::mutex> hold(lock_);
    rendererFactory_ = std::move(factory);
}

void ReferenceContext::SetCipherSettings(const CipherSettings& settings) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        settings_ = settings;
    }
    // The global dictionary was given its settings at construction, so it has to be told
    // separately; the stored copy serves dictionaries made later.
    globalDictionary_.SetCipherSettings(settings);
}

CipherSettings ReferenceContext::Settings() const {
    std::lock_guard<std::mutex> hold(lock_);
    return settings_;
}

}  // namespace TolvHost
