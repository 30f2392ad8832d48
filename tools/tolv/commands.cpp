// The one table of tolv's subcommands. A new command is a file with its
// maker and a row here; the list in `tolv help`, the manual pages and the
// shell completion all follow this table.
#include "tools/tolv/command.h"

namespace Tolv {

const CommandInfo kCommands[] = {
    {"new", "Write a node file: a Brimvale node's name and pairs, or any type's entries",
     "0  the file was written\n"
     "1  it was not (the file exists, cannot be written, a key cannot be read)\n"
     "2  a wrong command line",
     MakeNewCommand},
    {"show", "Show a node file's instance name and pairs, or any type's entries",
     "0  the configuration was shown\n"
     "1  the file cannot be read, or the output cannot be written\n"
     "2  a wrong command line",
     MakeShowCommand},
    {"run", "Run a node file: enter \"start\" and print what it writes",
     "0  the node left through an exit\n"
     "1  any failure (a file, a module, the node, the output)\n"
     "2  a wrong command line",
     MakeRunCommand},
    {"configure", "Edit a node file in its configuration movie; Configure saves it",
     "0  saved\n"
     "3  not saved (cancelled, window closed, script undecided)\n"
     "4  not saved, the movie was lost (page reloaded or left, player or browser died)\n"
     "5  not saved, the edits are in the recovery file printed\n"
     "1  any other failure\n"
     "2  a wrong command line",
     MakeConfigureCommand},
    {"validate", "Check node modules against the host framework's contract",
     nullptr,  // its own help (the Windows program's too) tells its statuses
     MakeValidateCommand},
};

const std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

}  // namespace Tolv
