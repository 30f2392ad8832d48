// The node-type registry of the host library.
#include "registry/work_flow_factory.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace TolvWorkFlow {

namespace {

// Keeps a process-wide list that ties a node type's name to the creator and module behind it.
// Constructing a WorkFlowFactory asks its creator for the name and appends an entry; destroying
// the object removes the entries it owns and then Releases the creator. The static lookups search
// that list by name. Reads and changes of the list hold the registry's lock, while calls into a
// creator are made outside it.
struct Registration {
    const WorkFlowFactory* owner;
    std::string typeName;
    IFactoryObjectCreator* creator;
    Win32::HMODULE module;
};

struct Registry {
    std::mutex lock;
    std::vector<Registration> entries;
};

// Never destroyed: modules may unregister during process exit, after this
// library's own static destructors would have run.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// The caller must hold the lock, and the pointer answered goes stale once entries changes. With
// two entries of one name the earlier registration wins.
const Registration* FindLocked(const Registry& registry, const char* name) {
    for (const Registration& entry : registry.entries) {
        if (entry.typeName == name) return &entry;
    }
    return nullptr;
}

}  // namespace

WorkFlowFactory::WorkFlowFactory(IFactoryObjectCreator* creator) : creator_(creator), module_(nullptr) {
    // The caller is the registering module's static initialisation, so the
    // return address lies inside that module.
    const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
    // Without the unchanged-refcount flag the module would hold a reference to itself, and a
    // host's FreeLibrary could not bring its count to zero.
    Win32::GetModuleHandleExA(Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount,
                              static_cast<const char*>(caller), &module_);
    if (creator_ == nullptr) return;  // the module could not make its creator

    String typeName;
    creator_->GetTypeName(typeName);
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.entries.push_back(Registration{this, typeName.text, creator_, module_});
}

WorkFlowFactory::~WorkFlowFactory() {
    if (creator_ == nullptr) return;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> hold(registry.lock);
        auto& entries = registry.entries;
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [this](const Registration& e) { return e.owner == this; }),
            entries.end());
    }
    // Released after the lock is given back: std::mutex is not recursive, so a creator that called
    // the registry from Release would otherwise deadlock.
    creator_->Release();
    creator_ = nullptr;
}

Win32::HMODULE WorkFlowFactory::GetSharedLibrary(const String& name) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    const Registration* entry = FindLocked(registry, name.text ? name.text : "");
    return entry ? entry->module : nullptr;
}

IFactoryObjectCreator* WorkFlowFactory::FindCreator(const String& name) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    const Registration* entry = FindLocked(registry, name.text ? name.text : "");
    return entry ? entry->creator : nullptr;
}

void WorkFlowFactory::GetTypeNames(StringArray& names) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    names.RemoveAll();
    for (const Registration& entry : registry.entries) names.Append(String(entry.typeName.c_str()));
}

}  // namespace TolvWorkFlow
