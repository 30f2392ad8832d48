// A host program on the reference host library: loads the node modules of
// a folder, makes the node a node file configures, runs it once through its
// default entry and prints what it wrote to the global Flash renderer.
//   embedding_host MODULE_FOLDER NODE_FILE [GLOBALS_FILE]
#include <cstdio>
#include <string>

#include "host/module_loader.h"
#include "host/reference_context.h"
#include "registry/work_flow_factory.h"

using TolvWorkFlow::String;

// Told the exit on the run's thread, before StartWork returns.
struct ExitRecorder : TolvWorkFlow::IWorkListener {
    std::string exit = "(none)";
    bool OnExit(TolvWorkFlow::IWorkNode*, const String& exitName) override {
        exit = exitName.text;
        return true;
    }
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "embedding_host: %s\n", message.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: embedding_host MODULE_FOLDER NODE_FILE [GLOBALS_FILE]");
    TolvHost::LogSink log;  // no file: errors are only collected
    TolvHost::ReferenceContext context(&log);
    TolvHost::ModuleLoader modules;
    std::string problem;
    if (!modules.LoadDirectory(argv[1], &problem)) return Fail(problem);
    if (argc > 3 && !context.GlobalDictionary().LoadState(String(argv[3]))) {
        return Fail(std::string(argv[3]) + ": cannot be loaded");
    }

    // The node type is the <type> of the file's "/WorkNodes/<type>/" keys.
    TolvHost::JsonDictionary file(&log, TolvHost::Ownership::kMade);
    if (!file.LoadState(String(argv[2]))) return Fail(std::string(argv[2]) + ": cannot be loaded");
    std::string type;
    const std::string prefix = "/WorkNodes/";
    for (const auto& entry : file.AllEntries()) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) {
            type = entry.first.substr(prefix.size(), entry.first.find('/', prefix.size()) - prefix.size());
        }
    }
    TolvWorkFlow::IFactoryObjectCreator* creator = TolvWorkFlow::WorkFlowFactory::FindCreator(String(type.c_str()));
    if (creator == nullptr) return Fail("no module in " + std::string(argv[1]) + " makes \"" + type + "\" nodes");

    TolvWorkFlow::IWorkNode* node = creator->CreateInstance();
    if (node == nullptr) return Fail("the module made no node");
    ExitRecorder exits;
    node->Initialize(&context);
    node->SetWorkListener(&exits);
    String entry;
    node->GetDefaultEntryName(entry);
    const bool ran = node->LoadState(String(argv[2])) && node->StartWork(entry);
    String error;
    node->GetLastError(error);
    node->Release();
    if (!ran) return Fail(std::string(argv[2]) + ": " + error.text);
    for (const auto& [name, value] : context.GlobalRenderer().PutVariables()) {
        std::printf("%s = %s\n", name.c_str(), value.c_str());
    }
    std::printf("exit: %s\n", exits.exit.c_str());
    return 0;
}
