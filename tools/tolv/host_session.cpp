/*
 * Sets up the reference host for one command and brings a node from its file to a usable state.
 * OpenNode is the main path: it reads the file into a probe dictionary, takes the node type from
 * the keys, loads the modules, has the matching creator make a node, and gives it the key and the
 * entries already read. That order matters, since the type selects the creator and the creators
 * come with the modules. Log and context are shared by these steps. A fatal problem returns false
 * with a text in *error, while a lesser one is printed as a warning and work goes on.
 */
#include "tools/tolv/host_session.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "registry/work_flow_factory.h"
#include "host/read_limits.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/terminal_text.h"
#include "tools/tolv/standard_streams.h"
#include "validator/command_line.h"

namespace Tolv {

using Brimvale::kNodeKeyPrefix;

NodeKeys NodeKeys::For(const std::string& type) {
    const std::string base = kNodeKeyPrefix + type + "/";
    // The values follow the field order of NodeKeys; as the fields are strings throughout, a
    // swapped pair would still compile.
    return NodeKeys{base + Brimvale::kInstanceNameEntry, base + Brimvale::kFlashVariableEntry,
                    base + Brimvale::kFlashVariableInDictEntry, base + Brimvale::kValueEntry,
                    base + Brimvale::kValueInDictEntry};
}

// CLI11 keeps references to file_ and variable_, so this object must stay in place until the
// command line is parsed.
void KeyOptions::Define(CLI::App& command, const std::string& what) {
    CLI::Option* file = command.add_option(
        "--key-file", file_, "Read the key for " + what + " from this file (one line; '-': standard input)");
    CLI::Option* variable =
        command.add_option("--key-env", variable_, "Read the key for " + what + " from this environment variable");
    // The exclusion works both ways: giving both options is a command-line error, so Read finds at
    // most one of them set.
    file->excludes(variable);
}

// Without a key option this succeeds and leaves key untouched, which callers see as an empty key.
bool KeyOptions::Read(TolvHost::SecretKey& key, std::string* error) const {
    if (!Given()) return true;
    // From here on the process holds key material: no core dump may carry it.
    std::string problem;
    // This comes before the first byte of the key is read. A failure is just a warning, and the
    // key is still used.
    if (!TolvPlatform::KeepMemoryOutOfCoreDumps(&problem)) {
        PrintWarning("cannot keep the key out of core dumps: " + problem);
    }
    std::string text;
    if (!file_.empty()) {
        const bool fromInput = file_ == kStandardStream;
        if (fromInput) {
            if (!ReadStandardInput(TolvHost::ReadLimits::kKeyFile.bytes, TolvHost::ReadLimits::kKeyFile.what, text,
                                   error)) {
                // Part of the key may have arrived before the failure.
                TolvHost::WipeText(text);
                return false;
            }
        } else if (!TolvPlatform::Files::ReadRegularFile(file_, TolvHost::ReadLimits::kKeyFile, text, &problem)) {
            *error = file_ + ": cannot read the key file: " + problem;
            return false;
        }
        // Removes one LF or CRLF: "k\r\n" gives "k", but "k\n\n" gives "k\n", as further breaks
        // count as part of the key. A file holding just a line break ends up empty and is refused
        // below.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) {
            TolvHost::WipeText(text);
            *error = file_ + ": the key file is empty";
            return false;
        }
    } else if (!variable_.empty()) {
        const char* value = std::getenv(variable_.c_str());
        if (value == nullptr) {
            *error =
                "the environment variable " + TolvPlatform::Excerpt(variable_, "", '\0') + " (--key-env) is not set";
            return false;
        }
        // An empty key means "no key" to the rest of the session, so accepting one would silently
        // run the command without it.
        if (value[0] == '\0') {
            *error = "the environment variable " + TolvPlatform::Excerpt(variable_, "", '\0') + " (--key-env) is empty";
            return false;
        }
        text = value;
    }
    // ApplyKey passes the key on as a C string, which would end at the first NUL and use a
    // shortened key. An environment value cannot hold one, so the message can name file_.
    if (text.find('\0') != std::string::npos) {
        TolvHost::WipeText(text);
        *error = file_ + ": the key holds a NUL character";
        return false;
    }
    key.Assign(text.data(), text.size());
    TolvHost::WipeText(text);
    return true;
}

Side ParseSide(const std::string& written) {
    // "@@" is tested before '@', which would match it too. "@@a" gives the literal "@a", "@a"
    // gives the dictionary key "a", and "a" stays as it is.
    if (written.compare(0, 2, "@@") == 0) return Side{written.substr(1), false};
    if (!written.empty() && written[0] == '@') return Side{written.substr(1), true};
    return Side{written, false};
}

std::string WriteSide(const Side& side) {
    if (side.inDictionary) return "@" + side.text;
    // A literal "@a" is written "@@a", which ParseSide reads back as "@a"; with a single '@' it
    // would come back as a dictionary key.
    if (!side.text.empty() && side.text[0] == '@') return "@" + side.text;
    return side.text;
}

std::string DefaultLogFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as it would make the log's place depend on the current
    // directory.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/tolv/tolv.log";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/tolv/tolv.log";
    return "";
}

namespace {

ProgressMode ModeOf(const std::string& progress) {
    if (progress == "always") return ProgressMode::kAlways;
    if (progress == "never") return ProgressMode::kNever;
    // Any other word counts as auto; the parser's own check already limits the option to the three
    // modes.
    return ProgressMode::kAuto;
}

}  // namespace

// log_ is declared before context_, so it is constructed before the context gets its address and
// destroyed after it.
HostSession::HostSession(const GlobalOptions& options) : progress_(ModeOf(options.progress)), context_(&log_) {
    // --log -: the log lines go to stderr instead of a file.
    const bool toStderr = options.logFile == "-";
    log_.SetMirrorToStderr(options.verbose || toStderr);
    // Mirror and filter are set before the file is opened, so they apply from the first line
    // written to it.
    log_.SetTextFilter(&TolvCommandLine::ArgumentsExcerpted);
    const std::string file = toStderr ? "" : options.logFile.empty() ? DefaultLogFile() : options.logFile;
    std::string problem;
    // An empty name means no log file. One that cannot be opened costs the log, not the command.
    if (!file.empty() && !log_.OpenFile(file, &problem)) {
        PrintWarning(file + ": cannot open the log file: " + problem);
    }
}

// The modules go while log_ and context_ still exist. A NodeHolder must be gone before the
// session, because its Release calls into a module's code.
HostSession::~HostSession() { loader_.UnloadAll(); }

std::string HostSession::DefaultModuleFolder() {
    std::string own = TolvPlatform::Files::ParentDirectory(TolvPlatform::Files::ExecutablePath());
    if (own.empty()) return ".";
    // Installed: <prefix>/bin/tolv finds <prefix>/lib/tolv/modules; in a
    // build tree the modules lie beside tolv.
    const std::string installed = TolvPlatform::Files::ParentDirectory(own) + "/lib/tolv/modules";
    return TolvPlatform::Files::Exists(installed) ? installed : own;
}

// Fails just when the folder cannot be listed; a module that does not load is reported and the
// others stay usable. The chosen folder is stored first, so that later messages can name it.
bool HostSession::LoadModules(const std::string& folder, std::string* error) {
    moduleFolder_ = folder;
    if (moduleFolder_.empty()) moduleFolder_ = DefaultModuleFolder();
    std::string problem;
    if (!loader_.LoadDirectory(moduleFolder_, &problem)) {
        *error = moduleFolder_ + ": cannot list the module folder: " + problem;
        return false;
    }
    for (const TolvHost::ModuleLoader::Failure& failure : loader_.Failures()) {
        PrintWarning(failure.file + ": " + failure.problem);
        log_.Write(TolvHost::LogLevel::kError, "/Host/Modules", failure.file + ": " + failure.problem);
    }
    for (const std::string& file : loader_.LoadedFiles()) {
        log_.Write(TolvHost::LogLevel::kInfo, "/Host/Modules", "Loaded module " + file);
    }
    return true;
}

bool HostSession::ReadDictionaryFile(const std::string& path, const TolvHost::SecretKey& key,
                                     TolvHost::JsonDictionary& dictionary, std::string* error) {
    // The dictionary needs the key before LoadState, which may have to decipher the file.
    if (!key.Empty() && !ApplyKey(dictionary, key)) {
        *error = dictionary.LastError();
        return false;
    }
    if (!dictionary.LoadState(TolvWorkFlow::String(path.c_str()))) {
        *error = dictionary.LastError();
        if (dictionary.LastLoadNeededKey()) *error += " (give it with --key-file or --key-env)";
        return false;
    }
    return true;
}

bool HostSession::NodeTypeOf(const TolvHost::JsonDictionary& dictionary, bool sealed, std::string& type,
                             std::string* error, bool* named) {
    // A set, because a node has several keys under one type and they must count once.
    std::set<std::string> types;
    const std::string prefix = kNodeKeyPrefix;
    for (const auto& entry : dictionary.AllEntries()) {
        const std::string_view key = entry.first;
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t slash = key.find('/', prefix.size());
        // The type lies between the prefix and the next slash. In "/WorkNodes/A/x" the prefix has
        // 11 characters and the slash is at 12, which gives "A". "/WorkNodes/A" has no such slash
        // and "/WorkNodes//x" has an empty type, so both are skipped.
        if (slash == std::string::npos || slash == prefix.size()) continue;
        types.insert(std::string(key.substr(prefix.size(), slash - prefix.size())));
    }
    if (types.size() > 1) {
        // The names of a sealed file's keys are as secret as its values.
        // At most a few, each cut when long: the file is outside input.
        constexpr std::size_t kNamed = 4;
        std::string names;
        // This counter hides the parameter named inside the block. With six types the loop stops
        // before the fifth, and the text ends in " and 2 more".
        std::size_t named = 0;
        for (const std::string& name : types) {
            if (named++ == kNamed) break;
            names += (names.empty() ? "" : ", ") + TolvPlatform::Excerpt(name, "", '"');
        }
        if (types.size() > kNamed) names += " and " + std::to_string(types.size() - kNamed) + " more";
        *error = "the file holds the configuration of several node types" +
                 (sealed ? " (" + std::to_string(types.size()) + ")" : " (" + names + ")");
        return false;
    }
    type = types.empty() ? kDefaultNodeType : *types.begin();
    if (named != nullptr) *named = !types.empty();
    return true;
}

// An empty result means the node reported no error; OpenNode relies on that after Initialize.
std::string NodeError(TolvWorkFlow::IWorkNode& node) {
    TolvWorkFlow::String text;
    node.GetLastError(text);
    return text.text;
}

bool HostSession::OpenNode(const std::string& nodeFile, const std::string& moduleFolder, const TolvHost::SecretKey& key,
                           NodeHolder& holder, std::string& type, std::string* error, const std::string& shownName) {
    // The type is in the keys, which may be enciphered: read the file once here.
    progress_.Stage("reading " + nodeFile);
    TolvHost::JsonDictionary probe(&Log(), TolvHost::Ownership::kMade, Context().Settings());
    // Kept apart from *error because, without a key, an unreadable file does not end the attempt
    // here.
    std::string unreadable;
    const bool readable = ReadDictionaryFile(nodeFile, key, probe, &unreadable);
    type = kDefaultNodeType;
    // An unread file counts as named, so the warning about missing node configuration is not given
    // for it. For a readable one NodeTypeOf sets the real answer.
    bool named = !readable;
    if (readable && !NodeTypeOf(probe, !key.Empty(), type, error, &named)) {
        *error = nodeFile + ": " + *error;
        return false;
    }
    // A sealed file that did not open would only be deciphered again (one
    // more key derivation, seconds and a gigabyte at the highest cost) to
    // fail the same way: its reason is the node's.
    if (!readable && !key.Empty()) {
        *error = nodeFile + ": the node cannot load it: " + unreadable;
        return false;
    }
    // Reset first, so that a count from an earlier OpenNode cannot survive; it also stays 0 when
    // the entry is missing or is not a list.
    pairCount_ = 0;
    if (readable) {
        const auto names = probe.AllEntries().Get(NodeKeys::For(type).flashVariable);
        if (names) {
            if (const auto* list = std::get_if<TolvHost::TextList>(&*names)) pairCount_ = list->size();
        }
    }
    if (!named) {
        PrintWarning((shownName.empty() ? nodeFile : shownName) +
                     ": holds no node configuration (no \"/WorkNodes/\" keys); using it as an "
                     "empty " +
                     type + " node");
    }

    // A sealed file's type name is not said.
    const std::string shownType = key.Empty() ? TolvPlatform::Excerpt(type, "", '"') : "named in the sealed file";
    if (!LoadModules(moduleFolder, error)) return false;
    TolvWorkFlow::IFactoryObjectCreator* creator =
        TolvWorkFlow::WorkFlowFactory::FindCreator(TolvWorkFlow::String(type.c_str()));
    if (creator == nullptr) {
        *error =
            nodeFile + ": no module provides the node type " + shownType + " (modules from " + ModuleFolder() + ")";
        return false;
    }
    // holder must come in empty, as its pointer is overwritten without a Release. From here on it
    // owns the node, so the error returns below need no cleanup.
    holder.node = creator->CreateInstance();
    if (holder.node == nullptr) {
        *error = nodeFile + ": the module cannot make a node of the type " + shownType;
        return false;
    }
    TolvWorkFlow::IWorkNode& node = *holder.node;
    node.Initialize(&Context());
    // Initialize is judged by the error text it leaves, and a problem there is no more than a
    // warning.
    const std::string initializeError = NodeError(node);
    if (!initializeError.empty()) PrintWarning("node of the type " + shownType + ": " + initializeError);

    // The key has to be in the node before LoadState, just as with the probe.
    if (!key.Empty() && !ApplyKey(node, key)) {
        *error = nodeFile + ": the node refused the key: " + NodeError(node);
        return false;
    }
    // The node's dictionary takes the entries read above instead of reading
    // and deciphering the file a second time.
    if (readable) {
        TolvHost::JsonDictionary::Entries entries;
        // The entries leave probe here, which is why the pairs were counted earlier.
        probe.TakeEntries(entries);
        Context().HandOver().Offer(nodeFile, key, std::move(entries));
    }
    progress_.Stage("loading " + nodeFile + " into the node");
    const bool loaded = node.LoadState(TolvWorkFlow::String(nodeFile.c_str()));
    // Cleared whether or not the load worked, so that entries the node did not take, possibly
    // deciphered ones, do not linger in the context.
    Context().HandOver().Clear();
    progress_.End();
    if (!loaded) {
        // For an unreadable file the probe's reason is used; otherwise the last error in the
        // host's log is added in parentheses after the node's own text.
        const std::string reason = readable ? LastHostError() : unreadable;
        *error =
            nodeFile + ": the node cannot load it: " + NodeError(node) + (reason.empty() ? "" : " (" + reason + ")");
        return false;
    }
    return true;
}

}  // namespace Tolv
