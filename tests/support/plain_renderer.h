// A Flash renderer that answers every call plainly, for tests that care
// about one or two of its calls: each call succeeds and does nothing, and
// GetVariable answers an empty text. Override the calls a test watches.
#pragma once

#include "framework/flash_renderer.h"
#include "tests/support/plain_host_object.h"

namespace TolvTesting {

class PlainRenderer : public PlainHostObject<TolvWorkFlow::IFlashRenderer> {
public:
    PlainRenderer() : PlainHostObject("IFlashRenderer") {}
    bool Show() override { return true; }
    bool Hide() override { return true; }
    bool Reset() override { return true; }
    bool LoadMovie(const TolvWorkFlow::String&) override { return true; }
    bool Play() override { return true; }
    bool Stop() override { return true; }
    bool SetVariable(const TolvWorkFlow::String&, const TolvWorkFlow::String&) override { return true; }
    bool GetVariable(const TolvWorkFlow::String&, TolvWorkFlow::String& out) override { return (out = ""), true; }
    bool CallExternalEntry(const TolvWorkFlow::String&) override { return true; }
    bool SetEventListener(TolvWorkFlow::IFlashEventListener*) override { return true; }
    bool PutVariable(const TolvWorkFlow::String&, const TolvWorkFlow::String&) override { return true; }
};

}  // namespace TolvTesting
