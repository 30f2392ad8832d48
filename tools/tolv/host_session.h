// What the tolv commands share: the log, the reference context, the loaded
// modules, the key options and the node-file conventions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/text_string.h"
#include "framework/work_node.h"
#include "host/file_logger.h"
#include "host/json_dictionary.h"
#include "host/module_loader.h"
#include "host/reference_context.h"
#include "host/state_cipher.h"
#include "node/configuration_keys.h"
#include "tools/tolv/command.h"
#include "tools/tolv/progress.h"

namespace Tolv {

// The node type a file names when it names none.
constexpr const char* kDefaultNodeType = Brimvale::kNodeTypeName;

// The five configuration keys of a node of a type (a Brimvale node's
// entries, under that type's prefix).
struct NodeKeys {
    std::string instanceName, flashVariable, flashVariableInDict, value, valueInDict;
    static NodeKeys For(const std::string& type);  // "/WorkNodes/<type>/..."
};

// --key-file FILE | --key-env VAR. A key never comes from the command line.
class KeyOptions {
public:
    void Define(CLI::App& command, const std::string& what = "the node file");
    bool Given() const { return !file_.empty() || !variable_.empty(); }
    // --key-file -: the key comes from standard input, which no file can then.
    bool FromStandardInput() const { return file_ == "-"; }
    // Reads the key (a key file loses one trailing line break). False with
    // a message when it cannot be had or is empty.
    bool Read(TolvHost::SecretKey& key, std::string* error) const;

private:
    std::string file_;
    std::string variable_;
};

// Hands a key to SetEncryptionKey through a String that is wiped afterwards.
template <class Object>
bool ApplyKey(Object& object, const TolvHost::SecretKey& key) {
    std::string text(reinterpret_cast<const char*>(key.Data()), key.Size());
    TolvWorkFlow::String keyText(text.c_str());
    TolvHost::WipeText(text);
    const bool accepted = object.SetEncryptionKey(keyText);
    TolvHost::WipeBytes(keyText.text, static_cast<std::size_t>(keyText.capacity));
    return accepted;
}

// One pair as a person writes it: a leading '@' marks a global-dictionary
// key, "@@" stands for a literal '@'.
struct Side {
    std::string text;
    bool inDictionary = false;
};
Side ParseSide(const std::string& written);
std::string WriteSide(const Side& side);

// The node a command works on; given back when the holder goes.
struct NodeHolder {
    TolvWorkFlow::IWorkNode* node = nullptr;
    NodeHolder() = default;
    NodeHolder(const NodeHolder&) = delete;
    NodeHolder& operator=(const NodeHolder&) = delete;
    ~NodeHolder() {
        if (node != nullptr) node->Release();
    }
};

// The node's last error text.
std::string NodeError(TolvWorkFlow::IWorkNode& node);

// The reference host for one command: log, context and modules.
class HostSession {
public:
    explicit HostSession(const GlobalOptions& options);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    TolvHost::LogSink& Log() { return log_; }
    // Progress of this command's long steps (see --progress).
    Tolv::Progress& StepProgress() { return progress_; }
    // The number of pairs in the file the last OpenNode read (0 when unknown).
    std::size_t PairCount() const { return pairCount_; }
    TolvHost::ReferenceContext& Context() { return context_; }
    // Loads the modules of folder ("" : DefaultModuleFolder()); modules
    // that fail are reported as warnings. False when the folder cannot be
    // listed.
    bool LoadModules(const std::string& folder, std::string* error);
    // <prefix>/lib/tolv/modules when tolv runs from <prefix>/bin and that
    // folder exists, else tolv's own folder (a build tree).
    static std::string DefaultModuleFolder();
    const std::string& ModuleFolder() const { return moduleFolder_; }
    const TolvHost::ModuleLoader& Loader() const { return loader_; }
    // The last error a host object logged ("" when none).
    std::string LastHostError() const { return log_.LastErrorLine(); }

    // Loads path into dictionary (with key when not empty); on failure the
    // message names the file and the problem.
    static bool ReadDictionaryFile(const std::string& path, const TolvHost::SecretKey& key,
                                   TolvHost::JsonDictionary& dictionary, std::string* error);
    // The node type of a configuration: the <type> of its "/WorkNodes/<type>/"
    // keys; kDefaultNodeType when it has none (named then tells false).
    // False when it names several; the message names them unless sealed
    // (the dictionary was read from a sealed file).
    static bool NodeTypeOf(const TolvHost::JsonDictionary& dictionary, bool sealed, std::string& type,
                           std::string* error, bool* named = nullptr);

    // Everything before a command can use the node of nodeFile: loads the
    // modules of moduleFolder, makes a node of the type the file names,
    // Initializes it against this session's context, hands it key (when
    // not empty) and lets it LoadState the file. A file that cannot be read
    // still reaches a node of the default type, so its own error joins the
    // host's reason. False with a message naming the file and the problem;
    // holder then owns whatever node was made.
    // shownName: how warnings name the file ("" : nodeFile), for a file
    // that stands in for standard input.
    bool OpenNode(const std::string& nodeFile, const std::string& moduleFolder, const TolvHost::SecretKey& key,
                  NodeHolder& holder, std::string& type, std::string* error, const std::string& shownName = "");

private:
    TolvHost::LogSink log_;
    Tolv::Progress progress_;
    TolvHost::ReferenceContext context_;
    TolvHost::ModuleLoader loader_;
    std::string moduleFolder_;
    std::size_t pairCount_ = 0;
};

// The default log file: $XDG_STATE_HOME/tolv/tolv.log, else
// $HOME/.local/state/tolv/tolv.log, else "" (no log file).
std::string DefaultLogFile();

}  // namespace Tolv
