// The one table of checks: name, what it checks, whether it needs the
// Brimvale node type, and the function. Order is the order of a run.
#include "validator/checks.h"

namespace TolvValidate {

// Gives the whole table by reference, so callers read the same rows in the same order and can't
// change them. The order is simply that of the list below, with nothing sorting it. The first row
// is the one that loads the module, followed by rows on its registration and file, then creators,
// single nodes, lifecycles, saved state, runs and the configuration movie. In this way the simpler
// conditions are tried before the checks that build on them, and a reader of the results meets the
// basic failure first. A new row belongs where it should run.
const std::vector<TestInfo>& AllTests() {
    // Built on the first call and kept until the program ends. Each row is filled by position: the
    // name, the text, the Brimvale flag and the function, so a new field in TestInfo has to fit
    // this order. The compiler can't tell when the name or text of one row stands beside the
    // function of another, so they need to be checked by eye. The flag belongs to the single row
    // and not to its group: run.exit_once and run.refused_entry have false because they speak of
    // any node's exits and entries, while run.random_configurations has true.
    static const std::vector<TestInfo> tests = {
        {"module.loads", "the module file loads and registers at least one node type", false, CheckModuleLoads},
        {"module.registration", "one creator per node type while loaded, under the module's handle; all withdrawn when unloaded", false, CheckModuleRegistration},
        {"module.exports", "the export table (read from the file) holds only the creator interface's implicit members", false, CheckModuleExports},
        {"module.version_record", "a PE module's version record gives the creator's version as file and product version", false, CheckModuleVersionRecord},
        {"module.movie_resource", "resource GUI_INFO #3014 is an uncompressed SWF 5 movie with the frame label ExternalEntryFrame", true, CheckModuleMovieResource},
        {"creator.type_name", "GetTypeName into Strings of every shape (empty, longer old text, too small a block)", false, CheckCreatorTypeName},
        {"creator.version", "GetVersion into Strings of every shape", false, CheckCreatorVersion},
        {"creator.instances", "two CreateInstance calls give two distinct nodes", false, CheckCreatorInstances},
        {"creator.clone", "Clone gives new independent creators; Release of one leaves the other working; QueryFlag alike", false, CheckCreatorClone},
        {"creator.brimvale", "version 2.0.0.0 fits a new String's 50 bytes; QueryFlag true, also on a clone", true, CheckCreatorBrimvale},
        {"node.fixed_answers", "version and type as the creator's; name lists emptied before being filled; the default entry is an entry", false, CheckNodeFixedAnswers},
        {"node.get_interface", "GetInterface answers the node for exactly \"IWorkNode\" and nothing for any other name", false, CheckNodeGetInterface},
        {"node.hooks", "hooks answer true; state hooks reach the local dictionary unchanged", false, CheckNodeHooks},
        {"node.fresh_texts", "a new node's last error and instance name are empty", false, CheckNodeFreshTexts},
        {"node.brimvale_answers", "the exits, entries, required globals and objects and default entry of a Brimvale node", true, CheckNodeBrimvaleAnswers},
        {"lifecycle.initialize_combinations", "Initialize with each host object present, missing or without its interface, in all 81 combinations, and without context: failures reported, every made object given back once, no shared one", false, CheckLifecycleInitializeCombinations},
        {"lifecycle.brimvale_messages", "Initialize reports the Brimvale messages, in order, under the Brimvale error key", true, CheckLifecycleBrimvaleMessages},
        {"lifecycle.initialize_twice", "a second Initialize acquires only what is missing and reports nothing new", false, CheckLifecycleInitializeTwice},
        {"lifecycle.release", "Release before Initialize and after one or two gives back everything once", false, CheckLifecycleRelease},
        {"lifecycle.heap_balance", "a thousand create-initialise-release cycles leave the C heap as it was", false, CheckLifecycleHeapBalance},
        {"persistence.round_trip", "random configurations loaded into a new node and saved again give the same entries", false, CheckPersistenceRoundTrip},
        {"persistence.refusals", "a dictionary that refuses a load or save leaves the node unchanged and the failure reported", false, CheckPersistenceRefusals},
        {"persistence.encryption_key", "the key reaches the local dictionary unchanged and nothing else: no log, error or other call", false, CheckPersistenceEncryptionKey},
        {"run.random_configurations", "random pairs of literals and keys of every value type give exactly the expected PutVariable calls", true, CheckRunRandomConfigurations},
        {"run.missing_keys", "a key the dictionary cannot answer never carries another pair's text: an empty value, or no write for a name, and a report", true, CheckRunMissingKeys},
        {"run.exit_once", "each run tells the listener one of the node's exits once, on the run's thread", false, CheckRunExitOnce},
        {"run.refused_entry", "StartWork with any name but an entry answers false, writes nothing, tells no exit", false, CheckRunRefusedEntry},
        {"run.refused_start_during_run", "a refused StartWork during a run changes nothing of that run", true, CheckRunRefusedStartDuringRun},
        {"run.stop_interleavings", "IsRunning/StopWork from another thread at random moments of thousands of runs: each run told its exit or stopped, never both, no deadlock", true, CheckRunStopInterleavings},
        {"run.release_during_run", "Release during a run waits for it; Release from inside OnExit works", true, CheckRunReleaseDuringRun},
        {"run.one_configuration", "a run during which another configuration is loaded writes one whole configuration", true, CheckRunOneConfiguration},
        {"configure.call_order", "Configure's calls in order; the movie file is the resource and a zero byte; Configure answers Show's answer", true, CheckConfigureCallOrder},
        {"configure.fill_and_read_back", "random configurations filled into the movie and read back unchanged", true, CheckConfigureFillAndReadBack},
        {"configure.cancel", "Cancel tells the listener false once and changes nothing; other commands are ignored", true, CheckConfigureCancel},
        {"configure.empty_name_refused", "a read-back with an empty instance name is refused with the configuration unchanged", true, CheckConfigureEmptyNameRefused},
        {"configure.absurd_count", "an absurd NumEntries is refused at once, without reading millions of variables", true, CheckConfigureAbsurdCount},
        {"configure.events_during_fill", "a command sent while the movie is shown or filled reaches the new listener", true, CheckConfigureEventsDuringFill},
        {"configure.reentrant_read_back", "the read-back sent from inside CallExternalEntry(\"PrepareVars\") completes", true, CheckConfigureReentrantReadBack},
        {"configure.missing_objects", "Configure without a file system or renderer answers false, reports it and writes nothing", true, CheckConfigureMissingObjects},
    };
    // The vector is static, so the reference stays valid after the return, and pointers or
    // references to single rows do too, because nothing adds to or removes from the table once it
    // is built. If it were an ordinary local, every caller would be left with a reference to a
    // destroyed object. The language also makes sure that the first call builds it only once, even
    // if several threads arrive together. Since it is const, reading it from several threads later
    // needs no lock.
    return tests;
}

}  // namespace TolvValidate
