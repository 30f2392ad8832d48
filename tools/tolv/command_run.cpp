// tolv run: loads a node file into a node of its type and enters "start".
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/factory_object_creator.h"
#include "framework/work_flow_factory.h"
#include "tools/tolv/host_session.h"

namespace Tolv {

namespace {

using TolvWorkFlow::IWorkNode;
using TolvWorkFlow::String;

class ExitRecorder : public TolvWorkFlow::IWorkListener {
public:
    bool OnExit(IWorkNode*, const String& exitName) override {
        exits.emplace_back(exitName.text != nullptr ? exitName.text : "");
        return true;
    }
    std::vector<std::string> exits;
};

// Gives a node back however the command leaves.
struct NodeHolder {
    IWorkNode* node = nullptr;
    ~NodeHolder() {
        if (node != nullptr) node->Release();
    }
};

std::string NodeError(IWorkNode& node) {
    String text;
    node.GetLastError(text);
    return text.text;
}

class RunCommand : public Command {
public:
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file")->required();
        command.add_option("--globals", globalsFile_, "Dictionary file loaded into the global dictionary first");
        keys_.Define(command);
        command.add_option("--modules", moduleFolder_, "Folder of the modules to load (default: tolv's own folder)");
        command.add_flag("--json", json_, "Print the result as JSON");
        command.footer(
            "Prints every variable the node writes to the global Flash renderer, in order, and the exit taken.\n"
            "Exit status: 0 when the node left through an exit, 1 on any failure, 2 on a wrong command line.");
    }

    int Run(const GlobalOptions& options) override {
        HostSession session(options);
        TolvHost::SecretKey key;
        std::string problem;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);

        // The type is in the keys, which may be enciphered: read the file once here.
        // A file that cannot be read is still handed to a node of the default type,
        // so the user sees the node's own error beside the host's reason.
        TolvHost::JsonDictionary probe(&session.Log(), TolvHost::Ownership::kMade, session.Context().Settings());
        std::string unreadable;
        const bool readable = HostSession::ReadDictionaryFile(nodeFile_, key, probe, &unreadable);
        std::string type = kDefaultNodeType;
        bool named = !readable;
        if (readable && !HostSession::NodeTypeOf(probe, type, &problem, &named)) {
            return Failure(nodeFile_ + ": " + problem);
        }
        if (!named) {
            PrintWarning(nodeFile_ + ": holds no node configuration (no \"/WorkNodes/\" keys); running it as an "
                         "empty " + type + " node");
        }

        if (!globalsFile_.empty()) {
            TolvHost::SecretKey none;
            if (!HostSession::ReadDictionaryFile(globalsFile_, none, session.Context().GlobalDictionary(),
                                                 &problem)) {
                return Failure(problem);
            }
        }

        if (!session.LoadModules(moduleFolder_, &problem)) return Failure(problem);
        TolvWorkFlow::IFactoryObjectCreator* creator = TolvWorkFlow::WorkFlowFactory::FindCreator(String(type.c_str()));
        if (creator == nullptr) {
            return Failure(nodeFile_ + ": no module provides the node type \"" + type + "\" (modules from " +
                           session.ModuleFolder() + ")");
        }
        NodeHolder holder;
        holder.node = creator->CreateInstance();
        if (holder.node == nullptr) return Failure(nodeFile_ + ": the module cannot make a \"" + type + "\" node");
        IWorkNode& node = *holder.node;
        node.Initialize(&session.Context());
        const std::string initializeError = NodeError(node);
        if (!initializeError.empty()) PrintWarning("node " + type + ": " + initializeError);

        if (!key.Empty() && !ApplyKey(node, key)) {
            return Failure(nodeFile_ + ": the node refused the key: " + NodeError(node));
        }
        if (!node.LoadState(String(nodeFile_.c_str()))) {
            std::string reason = readable ? session.LastHostError() : unreadable;
            return Failure(nodeFile_ + ": the node cannot load it: " + NodeError(node) +
                           (reason.empty() ? "" : " (" + reason + ")"));
        }
        String instance;
        node.GetInstanceName(instance);

        ExitRecorder listener;
        node.SetWorkListener(&listener);
        if (!node.StartWork(String("start"))) {
            return Failure(nodeFile_ + ": the node refused the entry \"start\"" + Detail(node));
        }
        const auto variables = session.Context().GlobalRenderer().PutVariables();
        Print(type, instance.text, variables, listener.exits);
        if (listener.exits.empty()) {
            return Failure(nodeFile_ + ": the node's run ended without leaving through an exit" + Detail(node));
        }
        return kExitOk;
    }

private:
    static int Failure(const std::string& message) {
        PrintError(message);
        return kExitFailure;
    }

    static std::string Detail(IWorkNode& node) {
        const std::string error = NodeError(node);
        return error.empty() ? "" : ": " + error;
    }

    void Print(const std::string& type, const std::string& instance,
               const std::vector<TolvHost::RecordingFlashRenderer::Variable>& variables,
               const std::vector<std::string>& exits) const {
        if (json_) {
            nlohmann::ordered_json out;
            out["file"] = nodeFile_;
            out["node_type"] = type;
            out["instance"] = instance;
            out["variables"] = nlohmann::ordered_json::array();
            for (const auto& variable : variables) {
                out["variables"].push_back({{"name", variable.first}, {"value", variable.second}});
            }
            out["exit"] = exits.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(exits.back());
            std::string text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            std::printf("%s\n", text.c_str());
        } else {
            for (const auto& variable : variables) {
                std::printf("%s = %s\n", variable.first.c_str(), variable.second.c_str());
            }
            for (const std::string& exit : exits) std::printf("exit: %s\n", exit.c_str());
        }
        std::fflush(stdout);
    }

    std::string nodeFile_;
    std::string globalsFile_;
    std::string moduleFolder_;
    KeyOptions keys_;
    bool json_ = false;
};

const CommandRegistration kRun("run", "Run a node file: enter \"start\" and print what it writes",
                               Make<RunCommand>);

}  // namespace

}  // namespace Tolv
