// Loads the installed module through the registry, as a third-party host
// would: the node type appears, a node is made and answers its name, and
// unloading withdraws the type.
#include <cstdio>

#include "framework/factory_object_creator.h"
#include "framework/text_string.h"
#include "registry/work_flow_factory.h"
#include "framework/work_node.h"
#include "platform/win32.h"

using TolvWorkFlow::String;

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
    std::printf("%s %s\n", type.text, version.text);
    node->Release();
    Win32::FreeLibrary(module);
    if (TolvWorkFlow::WorkFlowFactory::FindCreator(String("Brimvale")) != nullptr) {
        std::fprintf(stderr, "the type outlived its module\n");
        return 1;
    }
    return 0;
}
