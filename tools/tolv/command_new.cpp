// tolv new: writes a node file: for a Brimvale node from a name and
// NAME=VALUE pairs, for a node of any registered type from typed entries.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/terminal_text.h"
#include "registry/work_flow_factory.h"
#include "tools/tolv/host_session.h"
#include "tools/tolv/standard_streams.h"

namespace Tolv {

namespace {

using TolvWorkFlow::IntArray;
using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

// Run builds a Brimvale node from --name and --pair, or hands over to WriteTypedEntries for
// another --type. Both ways collect the entries in a JsonDictionary and save it last, so a
// malformed pair or entry returns before SaveState is reached.
class NewCommand : public Command {
public:
    // CLI11 binds each option to a member by reference and fills it while parsing, so the members
    // hold their values by the time Run is called.
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node file to write ('-': standard output)")->required();
        command.add_option("--name", instanceName_, "The node's instance name (a Brimvale node)");
        command.add_option("--pair", pairs_, "A pair NAME=VALUE (repeatable), split at the first '='");
        command.add_option("--type", type_, "The node type (default Brimvale); any type a loaded module registers");
        command.add_option("--entry", entries_,
                           "An entry KEY=TYPE:VALUE of the node's configuration (repeatable); TYPE is text, int,\n"
                           "int64, text-list or int-list, list items separated by ','");
        command.add_option("--modules", moduleFolder_,
                           "Folder of the modules that register --type (default: as for tolv run)");
        keys_.Define(command, "enciphering the file");
        command.add_flag("--force", force_, "Replace an existing file (even a read-only one)");
        command.footer(
            "A NAME or VALUE that begins with '@' is a key looked up in the global dictionary when the\n"
            "node runs ('@user.name'); write '@@' for a literal text that begins with '@'.\n"
            "Example: tolv new hello.node.json --name Hello --pair greeting=Hi --pair userName=@user.name\n"
            "Any other type: its entries are stored as /WorkNodes/<TYPE>/<KEY>:\n"
            "  tolv new count.node.json --type RunCounter --entry CounterName=text:visits --entry Count=int-list:0");
    }

    int Run(const GlobalOptions& options) override {
        // An empty --type and the default type spelled out both stay on the pair path below.
        if (!type_.empty() && type_ != kDefaultNodeType) return WriteTypedEntries(options);
        // Refused because the pair path does not read entries_; without this check the user's
        // entries would be dropped without a word.
        if (!entries_.empty())
            return UsageError("--entry needs --type of a node type other than " + std::string(kDefaultNodeType) +
                              " (use --name and --pair)");
        if (instanceName_.empty())
            return UsageError("--name is required for a " + std::string(kDefaultNodeType) + " node");
        HostSession session(options);
        // Room for every pair at once: filling by the step alone costs a copy per step.
        const std::int32_t room = static_cast<std::int32_t>(
            std::min<std::size_t>(std::max<std::size_t>(pairs_.size(), 10), static_cast<std::size_t>(INT32_MAX)));
        // The four arrays are parallel: index i of each describes pair i, so a pass of the loop
        // must append to all four or leave the method. The first argument is the room computed
        // above: 3 pairs still get 10, 200 pairs get 200.
        StringArray names(room, 30), values(room, 30);
        IntArray nameFlags(room, 30), valueFlags(room, 30);
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            const std::string& written = pairs_[i];
            const std::string shown = "--pair " + Quoted(written, "--pair", i);
            const std::size_t equals = written.find('=');
            if (equals == std::string::npos) return UsageError(shown + ": expected NAME=VALUE");
            const Side name = ParseSide(written.substr(0, equals));
            // For "a=" the position equals + 1 is the length of the text, which substr allows: the
            // value is then empty. A later '=' stays in the value, so "a=b=c" gives the name "a"
            // and the value "b=c".
            const Side value = ParseSide(written.substr(equals + 1));
            // An empty name is refused whether it is literal or a dictionary key; an empty value
            // is refused only as a dictionary key, so "a=" is a valid pair with an empty literal
            // text.
            if (name.text.empty()) return UsageError(shown + ": the name is empty");
            if (value.inDictionary && value.text.empty()) {
                return UsageError(shown + ": the dictionary key of the value is empty");
            }
            names.Append(String(name.text.c_str()));
            nameFlags.Append(name.inDictionary ? 1 : 0);
            values.Append(String(value.text.c_str()));
            valueFlags.Append(value.inDictionary ? 1 : 0);
        }
        StreamFile output;
        std::string problem;
        if (!output.Open(nodeFile_, false, &problem)) return Failure(problem);
        // A stream has no earlier file to protect, so the check is for named files only. It
        // follows Open, after which the output is asked whether it is a stream.
        if (!force_ && !output.IsStream() && TolvPlatform::Files::Exists(nodeFile_)) {
            return Failure(nodeFile_ + ": the file exists (use --force to replace it)");
        }
        TolvHost::SecretKey key;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);

        TolvHost::JsonDictionary dictionary(&session.Log(), TolvHost::Ownership::kMade, session.Context().Settings());
        // The key has to be on the dictionary before SaveState below, which does the writing. With
        // no key given this step is skipped.
        if (!key.Empty() && !ApplyKey(dictionary, key)) return Failure(dictionary.LastError());
        // The node's own order of the five entries.
        const NodeKeys keys = NodeKeys::For(kDefaultNodeType);
        dictionary.SetString(String(keys.instanceName.c_str()), String(instanceName_.c_str()));
        dictionary.SetStringList(String(keys.flashVariable.c_str()), names);
        dictionary.SetIntList(String(keys.flashVariableInDict.c_str()), nameFlags);
        dictionary.SetStringList(String(keys.value.c_str()), values);
        dictionary.SetIntList(String(keys.valueInDict.c_str()), valueFlags);
        // The save goes to the path the StreamFile gives, not to nodeFile_, and WriteOut has to
        // follow it. A failed save returns first, so WriteOut does not run after one.
        if (!dictionary.SaveState(String(output.Path().c_str()))) return Failure(output.Named(dictionary.LastError()));
        // A notice accompanies a save that succeeded, so it is printed as a warning and the exit
        // status stays kExitOk.
        if (!output.IsStream() && !dictionary.LastSaveNotice().empty()) {
            PrintWarning(nodeFile_ + ": " + dictionary.LastSaveNotice());
        }
        if (!output.WriteOut(&problem)) return Failure(problem);
        return kExitOk;
    }

private:
    // A node of another type: every --entry under /WorkNodes/<type>/, once
    // the type is known to be registered by a module of the folder.
    int WriteTypedEntries(const GlobalOptions& options) {
        // Counterpart of Run's refusal of --entry: options that this path would not use are an
        // error instead of being ignored.
        if (!pairs_.empty() || !instanceName_.empty()) {
            return UsageError("--name and --pair belong to " + std::string(kDefaultNodeType) + " nodes; give a " +
                              TolvPlatform::Excerpt(type_, "", '\0') + " node's entries with --entry KEY=TYPE:VALUE");
        }
        // The type is one segment of the entry's path. With a '/' in it, type "A/B" and key "C"
        // would give the same path as type "A" and key "B/C".
        if (type_.find('/') != std::string::npos) {
            return UsageError("--type " + TolvPlatform::Excerpt(type_, "", '\0') + ": a type holds no '/'");
        }
        HostSession session(options);
        TolvHost::JsonDictionary dictionary(&session.Log(), TolvHost::Ownership::kMade, session.Context().Settings());
        // Entries are parsed before the modules load, so a mistyped one ends at once as a usage
        // error. The first bad entry stops the loop; those stored before it exist only in the
        // dictionary.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::string problem;
            if (!StoreEntry(dictionary, entries_[i], &problem)) {
                return UsageError("--entry " + Quoted(entries_[i], "--entry", i) + ": " + problem);
            }
        }
        std::string problem;
        if (!session.LoadModules(moduleFolder_, &problem)) return Failure(problem);
        // Must come after LoadModules, since the modules register the creators. The result is only
        // compared with nullptr: no node is created here.
        if (TolvWorkFlow::WorkFlowFactory::FindCreator(String(type_.c_str())) == nullptr) {
            return Failure("no module registers the node type " + TolvPlatform::Excerpt(type_, "", '"') +
                           " (modules from " + session.ModuleFolder() + ")");
        }
        if (!force_ && TolvPlatform::Files::Exists(nodeFile_)) {
            return Failure(nodeFile_ + ": the file exists (use --force to replace it)");
        }
        TolvHost::SecretKey key;
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);
        if (!key.Empty() && !ApplyKey(dictionary, key)) return Failure(dictionary.LastError());
        if (!dictionary.SaveState(String(nodeFile_.c_str()))) return Failure(dictionary.LastError());
        if (!dictionary.LastSaveNotice().empty()) PrintWarning(nodeFile_ + ": " + dictionary.LastSaveNotice());
        return kExitOk;
    }

    // The i-th value of option as a message quotes it: cut when long, then
    // with which of the option's values it is.
    static std::string Quoted(const std::string& value, const char* option, std::size_t i) {
        // i counts from 0 and the message from 1: the second --pair is called "--pair number 2".
        return TolvPlatform::Excerpt(value, std::string(option) + " number " + std::to_string(i + 1), '\0');
    }

    // KEY=TYPE:VALUE into dictionary under the type's prefix.
    bool StoreEntry(TolvHost::JsonDictionary& dictionary, const std::string& written, std::string* problem) const {
        const std::size_t equals = written.find('=');
        // The ':' is searched only after the '=', so a key may hold one: "a:b=int:5" is key "a:b",
        // type "int", value "5". Without an '=' the colon becomes npos as well, and the one test
        // below covers both missing separators.
        const std::size_t colon = equals == std::string::npos ? equals : written.find(':', equals);
        if (colon == std::string::npos) {
            *problem = "expected KEY=TYPE:VALUE";
            return false;
        }
        const std::string name = written.substr(0, equals);
        // The length leaves out both separators: in "Count=int-list:0" the '=' is at 5 and the ':'
        // at 14, and 14 - 5 - 1 = 8 characters make "int-list".
        const std::string kind = written.substr(equals + 1, colon - equals - 1);
        const std::string value = written.substr(colon + 1);
        if (name.empty()) {
            *problem = "the key is empty";
            return false;
        }
        const String key(("/WorkNodes/" + type_ + "/" + name).c_str());
        // Only the list types use the items; text, int and int64 take the value whole, so a text
        // keeps its commas.
        const std::vector<std::string> items = Items(value);
        if (kind == "text") {
            dictionary.SetString(key, String(value.c_str()));
        } else if (kind == "text-list") {
            // The extra 1 keeps the requested room above zero when the list is empty.
            StringArray list(static_cast<std::int32_t>(items.size()) + 1, 10);
            for (const std::string& item : items) list.Append(String(item.c_str()));
            dictionary.SetStringList(key, list);
        } else if (kind == "int" || kind == "int64" || kind == "int-list") {
            // int and int-list share the 32-bit range. Checking each number against it here is
            // what makes the narrowing casts below lossless.
            const long long low = kind == "int64" ? INT64_MIN : INT32_MIN;
            const long long high = kind == "int64" ? INT64_MAX : INT32_MAX;
            std::vector<long long> numbers;
            // A single number is wrapped as a list of one, so one loop checks all three types and
            // numbers[0] exists below. "1,2" is two items for int-list but one item for int, which
            // Integer refuses because of the comma.
            for (const std::string& item : kind == "int-list" ? items : std::vector<std::string>{value}) {
                long long number = 0;
                if (!Integer(item, low, high, number)) {
                    *problem = TolvPlatform::Excerpt(item, "", '"') + " is not an integer from " + std::to_string(low) +
                               " to " + std::to_string(high);
                    return false;
                }
                numbers.push_back(number);
            }
            if (kind == "int") {
                dictionary.SetInt(key.text, static_cast<std::int32_t>(numbers[0]));
            } else if (kind == "int64") {
                dictionary.SetEightByteValue(key.text, static_cast<std::int64_t>(numbers[0]));
            } else {
                IntArray list(static_cast<std::int32_t>(numbers.size()) + 1, 10);
                for (long long number : numbers) list.Append(static_cast<std::int32_t>(number));
                dictionary.SetIntList(key, list);
            }
        } else {
            *problem =
                "unknown type " + TolvPlatform::Excerpt(kind, "", '"') + " (text, int, int64, text-list, int-list)";
            return false;
        }
        return true;
    }

    // A list's items, separated by ','; the empty text is the empty list.
    static std::vector<std::string> Items(const std::string& value) {
        std::vector<std::string> items;
        // Without this return the loop would turn an empty text into a list of one empty item.
        if (value.empty()) return items;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            // At the last item comma is npos and the huge count is cut to the end of the text.
            // "a,b" gives "a" and "b"; "a," gives "a" and an empty item, which text-list keeps and
            // int-list refuses.
            items.push_back(value.substr(start, comma - start));
            if (comma == std::string::npos) return items;
            start = comma + 1;
        }
    }

    static bool Integer(const std::string& text, long long low, long long high, long long& out) {
        // strtoll would skip leading blanks and accept them, so other characters are refused
        // first: " 7" fails here.
        if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos) return false;
        // strtoll sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        char* end = nullptr;
        out = std::strtoll(text.c_str(), &end, 10);
        // Each test catches a different input: errno a number too large for long long, the end
        // pointer a misplaced sign as in "1-2", the bounds a number such as 2147483648 for int.
        // out is written even on failure, so callers use it only after true.
        return errno == 0 && *end == '\0' && out >= low && out <= high;
    }

    // For files, keys and modules that fail; UsageError prints the same way but returns the status
    // for a wrong command line.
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
    // Kept in command-line order, which becomes the order of the lists in the node file.
    std::vector<std::string> pairs_;
    // Empty when --type is not given, which means the default node type.
    std::string type_;
    std::vector<std::string> entries_;
    std::string moduleFolder_;
    KeyOptions keys_;
    bool force_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeNewCommand() { return Make<NewCommand>(); }

}  // namespace Tolv
