// ReferenceContext: the host's IWorkFlowContext.
//
// It owns one shared object of each type ("Dictionary", "Logger",
// "FlashRenderer", "FileSystem"), answered by GetGlobalObject and never
// given back (their Release does nothing), and makes new ones with
// CreateObject (owned by the caller, given back with Release). Any other
// type name answers null. All made objects log to the context's LogSink.
//
// The context outlives every object fetched or made through it. It is
// itself owned by whoever constructs it: its Release does nothing.
// GetGlobalObject/CreateObject may be called from any thread; the setters
// belong to the host thread before nodes run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "host/file_logger.h"
#include "host/host_file_system.h"
#include "host/host_object.h"
#include "host/json_dictionary.h"
#include "host/recording_flash_renderer.h"
#include "host/state_cipher.h"

namespace TolvHost {

class ReferenceContext : public HostObject<TolvWorkFlow::IWorkFlowContext> {
public:
    // Makes a new renderer for CreateObject("FlashRenderer"), owned by the
    // caller of CreateObject; null when it cannot.
    using RendererFactory = std::function<IWorkFlowObject*(ReferenceContext& context)>;

    // log is not owned; null drops every line.
    explicit ReferenceContext(LogSink* log, const CipherSettings& settings = CipherSettings::Interactive());
    ~ReferenceContext() override;

    IWorkFlowObject* GetGlobalObject(const String& type) override;
    IWorkFlowObject* CreateObject(const String& type) override;

    // Replaces how configuration renderers are made (an empty function
    // restores the recording renderer).
    void SetFlashRendererFactory(RendererFactory factory);
    // Applies to the global dictionary and to dictionaries made afterwards.
    void SetCipherSettings(const CipherSettings& settings);

    JsonDictionary& GlobalDictionary() { return globalDictionary_; }
    RecordingFlashRenderer& GlobalRenderer() { return globalRenderer_; }
    FileLogger& GlobalLogger() { return globalLogger_; }
    HostFileSystem& GlobalFileSystem() { return globalFileSystem_; }
    LogSink* Log() const { return log_; }
    // Entries of a file the host has read, for the next made dictionary
    // that loads it (see StateHandOver).
    StateHandOver& HandOver() { return handOver_; }
    CipherSettings Settings() const;

private:
    LogSink* log_;
    mutable std::mutex lock_;  // guards settings_ and rendererFactory_
    CipherSettings settings_;
    RendererFactory rendererFactory_;
    StateHandOver handOver_;
    JsonDictionary globalDictionary_;
    FileLogger globalLogger_;
    RecordingFlashRenderer globalRenderer_;
    HostFileSystem globalFileSystem_;
};

}  // namespace TolvHost
