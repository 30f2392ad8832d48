// Loads the installed module through the registry, as a third-party host
// would: the node type appears, a node is made, answers its name and runs
// through its default entry (without host objects it writes nothing but
// still leaves through an exit), and unloading withdraws the type.
#include <cstdio>

#include "framework/factory_object_creator.h"
#include "framework/text_string.h"
#include "registry/work_flow_factory.h"
#include "framework/work_node.h"
#include "platform/win32.h"

using TolvWorkFlow::String;

struct ExitRecorder : TolvWorkFlow::IWorkListener {
    String exit = "(none)";
    bool OnExit(TolvWorkFlow::IWorkNode*, const String& exitName) override {
        exit = exitName;
        return true;
    }
};

int main(int argc, char** argv) {
    const char* file = argc > 1 ? argv[1] : CONSUMER_MODULE;
    Win32::HMODULE module = Win32::LoadLibraryA(file);
    if (module == nullptr) {
        std::fprintf(stderr, "%s: cannot be loaded\n", file);
        return 1;
    }
    TolvWorkFlow::IFactoryObjectCreator* creator = TolvWorkFlow::WorkFlowFactory::FindCreator(String("Brimvale"));
    if (creator == nullptr) {
        std::fprintf(stderr, "%s: no creator for Brimvale\n", file);
        return 1;
    }
    String version;
    creator->GetVersion(version);
    TolvWorkFlow::IWorkNode* node = creator->CreateInstance();
    String type;
    if (node == nullptr || !node->GetTypeName(type)) {
        std::fprintf(stderr, "no node made\n");
        return 1;
    }
    ExitRecorder exits;
    String entry;
    node->Initialize(nullptr);
    node->SetWorkListener(&exits);
    node->GetDefaultEntryName(entry);
    if (!node->StartWork(entry)) {
        std::fprintf(stderr, "StartWork(%s) answered false\n", entry.text);
        return 1;
    }
    std::printf("%s %s, exit %s\n", type.text, version.text, exits.exit.text);
    node->Release();
    Win32::FreeLibrary(module);
    if (TolvWorkFlow::WorkFlowFactory::FindCreator(String("Brimvale")) != nullptr) {
        std::fprintf(stderr, "the type outlived its module\n");
        return 1;
    }
    return 0;
}
