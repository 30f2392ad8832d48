// tolv new: writes a node file from a name and NAME=VALUE pairs.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/tolv/host_session.h"
#include "tools/tolv/standard_streams.h"

namespace Tolv {

namespace {

using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

class NewCommand : public Command {
public:
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node file to write ('-': standard output)")->required();
        command.add_option("--name", instanceName_, "The node's instance name")->required();
        command.add_option("--pair", pairs_, "A pair NAME=VALUE (repeatable), split at the first '='");
        keys_.Define(command, "enciphering the file");
        command.add_flag("--force", force_, "Replace an existing file (even a read-only one)");
        command.footer(
            "A NAME or VALUE that begins with '@' is a key looked up in the global dictionary when the\n"
            "node runs ('@user.name'); write '@@' for a literal text that begins with '@'.\n"
            "Example: tolv new hello.node.json --name Hello --pair greeting=Hi --pair userName=@user.name");
    }

    int Run(const GlobalOptions& options) override {
        HostSession session(options);
        // Room for every pair at once: filling by the step alone costs a copy per step.
        const std::int32_t room = static_cast<std::int32_t>(
            std::min<std::size_t>(std::max<std::size_t>(pairs_.size(), 10), static_cast<std::size_t>(INT32_MAX)));
        StringArray names(room, 30), values(room, 30);
        IntArray nameFlags(room, 30), valueFlags(room, 30);
        for (const std::string& written : pairs_) {
            const std::size_t equals = written.find('=');
            if (equals == std::string::npos) return UsageError("--pair " + written + ": expected NAME=VALUE");
            const Side name = ParseSide(written.substr(0, equals));
            const Side value = ParseSide(written.substr(equals + 1));
            if (name.text.empty()) return UsageError("--pair " + written + ": the name is empty");
            if (value.inDictionary && value.text.empty()) {
                return UsageError("--pair " + written + ": the dictionary key of the value is empty");
            }
            names.Append(String(name.text.c_str()));
            nameFlags.Append(name.inDictionary ? 1 : 0);
            values.Append(String(value.text.c_str()));
            valueFlags.Append(value.inDictionary ? 1 : 0);
        }
        StreamFile output;
        std::string problem;
        if (!output.Open(nodeFile_, false, &problem)) return Failure(problem);
        if (!force_ && !output.IsStream() && TolvPlatform::Files::Exists(nodeFile_)) {
            return Failure(nodeFile_ + ": the file exists (use --force to replace it)");
        }
        TolvHost::SecretKey key;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);

        TolvHost::JsonDictionary dictionary(&session.Log(), TolvHost::Ownership::kMade, session.Context().Settings());
        if (!key.Empty() && !ApplyKey(dictionary, key)) return Failure(dictionary.LastError());
        // The node's own order of the five entries.
        const NodeKeys keys = NodeKeys::For(kDefaultNodeType);
        dictionary.SetString(String(keys.instanceName.c_str()), String(instanceName_.c_str()));
        dictionary.SetStringList(String(keys.flashVariable.c_str()), names);
        dictionary.SetIntList(String(keys.flashVariableInDict.c_str()), nameFlags);
        dictionary.SetStringList(String(keys.value.c_str()), values);
        dictionary.SetIntList(String(keys.valueInDict.c_str()), valueFlags);
        if (!dictionary.SaveState(String(output.Path().c_str()))) return Failure(output.Named(dictionary.LastError()));
        if (!output.IsStream() && !dictionary.LastSaveNotice().empty()) {
            PrintWarning(nodeFile_ + ": " + dictionary.LastSaveNotice());
        }
        if (!output.WriteOut(&problem)) return Failure(problem);
        return kExitOk;
    }

private:
    static int Failure(const std::string& message) {
        PrintError(message);
        return kExitFailure;
    }
    static int UsageError(const std::string& message) {
        PrintError(message);
        return kExitUsage;
    }

    std::string nodeFile_;
    std::string instanceName_;
    std::vector<std::string> pairs_;
    KeyOptions keys_;
    bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeNewCommand() { return Make<NewCommand>(); }

}  // namespace Tolv
