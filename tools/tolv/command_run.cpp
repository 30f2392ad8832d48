// tolv run: loads a node file into a node of its type and enters "start".
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/factory_object_creator.h"
#include "registry/work_flow_factory.h"
#include "tools/tolv/host_session.h"
#include "tools/tolv/standard_streams.h"
#include "tools/tolv/wiped_output.h"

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

// Prints the variables of a run as they come, as text lines or as the JSON
// document that nlohmann-json's dump(2) gives for the whole result. Texts
// that are not UTF-8 show U+FFFD in JSON. The texts may be deciphered
// values: every line is built in one reused WipedLine.
class VariablePrinter {
public:
    VariablePrinter(WipedStandardOutput& output, bool json, const std::string& file, const std::string& type,
                    const char* instance)
        : output_(output), json_(json) {
        if (!json_) return;
        line_.assign("{\n  \"file\": ");
        AppendJsonString(line_, file);
        line_ += ",\n  \"node_type\": ";
        AppendJsonString(line_, type);
        line_ += ",\n  \"instance\": ";
        AppendJsonString(line_, instance != nullptr ? instance : "");
        line_ += ",\n  \"variables\": [";
        output_.Write(line_);
    }

    void Variable(const char* name, const char* value) {
        name = name != nullptr ? name : "";
        value = value != nullptr ? value : "";
        line_.clear();
        if (!json_) {
            AppendShown(line_, name);
            line_ += " = ";
            AppendShown(line_, value);
            line_ += '\n';
            output_.Write(line_);
            return;
        }
        line_ += any_ ? ",\n" : "\n";
        line_ += "    {\n      \"name\": ";
        AppendJsonString(line_, name);
        line_ += ",\n      \"value\": ";
        AppendJsonString(line_, value);
        line_ += "\n    }";
        output_.Write(line_);
        any_ = true;
    }

    void Finish(const std::vector<std::string>& exits, const WipedTexts& warnings) {
        line_.clear();
        if (json_) {
            line_ += any_ ? "\n  ],\n  \"exit\": " : "],\n  \"exit\": ";
            if (exits.empty()) {
                line_ += "null";
            } else {
                AppendJsonString(line_, exits.back());
            }
            line_ += ",\n  \"warnings\": ";
            line_ += warnings.empty() ? "[]" : "[";
            for (std::size_t i = 0; i < warnings.size(); ++i) {
                line_ += i > 0 ? ",\n    " : "\n    ";
                AppendJsonString(line_, warnings[i]);
            }
            if (!warnings.empty()) line_ += "\n  ]";
            line_ += "\n}\n";
        } else {
            for (const std::string& exit : exits) {
                line_ += "exit: ";
                AppendPrintable(line_, exit);
                line_ += '\n';
            }
        }
        output_.Write(line_);
    }

private:
    // text as Printable shows it: printable ASCII (the usual case) as it
    // stands, anything else through the one cleaner.
    static void AppendShown(WipedLine& out, const char* text) {
        const char* end = text;
        while (static_cast<unsigned char>(*end) >= 0x20 && static_cast<unsigned char>(*end) < 0x7F) ++end;
        if (*end == '\0') {
            out.append(text, static_cast<std::size_t>(end - text));
        } else {
            AppendPrintable(out, text);
        }
    }

    WipedStandardOutput& output_;
    bool json_;
    bool any_ = false;
    WipedLine line_;  // reused: a line costs no allocation
};

class RunCommand : public Command {
public:
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file ('-': standard input)")->required();
        command.add_option("--globals", globalsFile_,
                           "Dictionary file loaded into the global dictionary first ('-': standard input)");
        keys_.Define(command);
        command.add_option(
            "--modules", moduleFolder_,
            "Folder of the modules to load (default: lib/tolv/modules of the installed tree, else tolv's own folder)");
        command.add_flag("--json", json_, "Print the result as JSON");
        command.footer(
            "Prints every variable the node writes to the global Flash renderer, in order, and the exit taken.\n"
            "What the node reports during its run (a key the global dictionary cannot answer) is shown as a\n"
            "warning on stderr, and listed under \"warnings\" with --json; the run still counts as done.");
    }

    int Run(const GlobalOptions& options) override {
        WipedStandardOutput output;  // before anything is written to it
        return output.Finish(Execute(options, output));
    }

private:
    int Execute(const GlobalOptions& options, WipedStandardOutput& output) {
        const int readers =
            (nodeFile_ == kStandardStream) + (globalsFile_ == kStandardStream) + (keys_.FromStandardInput() ? 1 : 0);
        if (readers > 1) {
            PrintError("only one of NODE_FILE, --globals and --key-file can be '-' (standard input)");
            return kExitUsage;
        }
        HostSession session(options);
        TolvHost::SecretKey key;
        std::string problem;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);

        if (!globalsFile_.empty()) {
            TolvHost::SecretKey none;
            StreamFile globals;
            if (!globals.Open(globalsFile_, true, &problem)) return Failure(problem);
            if (!HostSession::ReadDictionaryFile(globals.Path(), none, session.Context().GlobalDictionary(),
                                                 &problem)) {
                return Failure(globals.Named(problem));
            }
        }
        StreamFile input;
        if (!input.Open(nodeFile_, true, &problem)) return Failure(problem);

        NodeHolder holder;
        std::string type;
        if (!session.OpenNode(input.Path(), moduleFolder_, key, holder, type, &problem, nodeFile_)) {
            return Failure(input.Named(problem));
        }
        IWorkNode& node = *holder.node;
        String instance;
        node.GetInstanceName(instance);

        // Each variable is printed as the node writes it: a run of a million
        // pairs keeps no list of them.
        VariablePrinter printer(output, json_, nodeFile_, type, instance.text);
        Progress& progress = session.StepProgress();
        progress.Stage("running " + nodeFile_, session.PairCount());
        std::uint64_t written = 0;
        session.Context().GlobalRenderer().SetPutVariableSink(
            [&printer, &progress, &written](const String& name, const String& value) {
                printer.Variable(name.text, value.text);
                progress.Advance(++written);
            });
        ExitRecorder listener;
        node.SetWorkListener(&listener);
        // What the node reports during its run (a key the global dictionary
        // cannot answer, ...) does not stop it: each report is a warning.
        session.Log().CollectErrors(true);
        const bool entered = node.StartWork(String("start"));
        session.Log().CollectErrors(false);
        session.Context().GlobalRenderer().SetPutVariableSink(nullptr);
        progress.End();
        // A report may name a key of a sealed configuration: kept and shown
        // through wiped texts only.
        WipedTexts warnings;
        for (const TolvHost::LoggedError& error : session.Log().TakeCollectedErrors()) {
            warnings.emplace_back(error.text);
            PrintWipedWarning(nodeFile_, error.text);
        }
        if (!entered) {
            return Failure(nodeFile_ + ": the node refused the entry \"start\"" + Detail(node));
        }
        printer.Finish(listener.exits, warnings);
        if (listener.exits.empty()) {
            return Failure(nodeFile_ + ": the node's run ended without leaving through an exit" + Detail(node));
        }
        return kExitOk;
    }

    static int Failure(const std::string& message) {
        PrintError(message);
        return kExitFailure;
    }

    static std::string Detail(IWorkNode& node) {
        const std::string error = NodeError(node);
        return error.empty() ? "" : ": " + error;
    }

    std::string nodeFile_;
    std::string globalsFile_;
    std::string moduleFolder_;
    KeyOptions keys_;
    bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeRunCommand() { return Make<RunCommand>(); }

}  // namespace Tolv
