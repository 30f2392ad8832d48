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


class RunCommand : public Command {
public:
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file")->required();
        command.add_option("--globals", globalsFile_, "Dictionary file loaded into the global dictionary first");
        keys_.Define(command);
        command.add_option("--modules", moduleFolder_, "Folder of the modules to load (default: lib/tolv/modules of the installed tree, else tolv's own folder)");
        command.add_flag("--json", json_, "Print the result as JSON");
        command.footer(
            "Prints every variable the node writes to the global Flash renderer, in order, and the exit taken.\n"
            "What the node reports during its run (a key the global dictionary cannot answer) is shown as a\n"
            "warning on stderr, and listed under \"warnings\" with --json; the run still counts as done.\n"
            "Exit status: 0 when the node left through an exit, 1 on any failure, 2 on a wrong command line.");
    }

    int Run(const GlobalOptions& options) override {
        HostSession session(options);
        TolvHost::SecretKey key;
        std::string problem;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);

        if (!globalsFile_.empty()) {
            TolvHost::SecretKey none;
            if (!HostSession::ReadDictionaryFile(globalsFile_, none, session.Context().GlobalDictionary(),
                                                 &problem)) {
                return Failure(problem);
            }
        }

        NodeHolder holder;
        std::string type;
        if (!session.OpenNode(nodeFile_, moduleFolder_, key, holder, type, &problem)) return Failure(problem);
        IWorkNode& node = *holder.node;
        String instance;
        node.GetInstanceName(instance);

        ExitRecorder listener;
        node.SetWorkListener(&listener);
        // What the node reports during its run (a key the global dictionary
        // cannot answer, ...) does not stop it: each report is a warning.
        session.Log().CollectErrors(true);
        const bool entered = node.StartWork(String("start"));
        session.Log().CollectErrors(false);
        std::vector<std::string> warnings;
        for (const TolvHost::LoggedError& error : session.Log().TakeCollectedErrors()) {
            warnings.push_back(error.text);
            PrintWarning(nodeFile_ + ": " + error.text);
        }
        if (!entered) {
            return Failure(nodeFile_ + ": the node refused the entry \"start\"" + Detail(node));
        }
        const auto variables = session.Context().GlobalRenderer().PutVariables();
        Print(type, instance.text, variables, listener.exits, warnings);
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
               const std::vector<std::string>& exits, const std::vector<std::string>& warnings) const {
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
            out["warnings"] = warnings;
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
