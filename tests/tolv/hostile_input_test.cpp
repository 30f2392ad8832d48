// tolv against hostile input as a new user would try it: every file it is
// handed (node, globals, key and script files) can be of the wrong kind,
// too large, nested without end, hold numbers no type holds, control
// characters, or decipher to a malformed document; every save can land on
// a link, a device, a read-only file, another user's file or a file another
// tolv is saving. Another user may plant the movie, a module may end the
// process while loading, a script or an argument may carry numbers beyond
// any sense, and a core of the process may be read for the key. Each case
// gets a clear message and exit status, and no file changes that should not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/state_cipher.h"
#include "tests/support/temp_folder.h"
#include "tests/tolv/tolv_fixture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using TolvTesting::ReadFile;
using TolvTesting::Result;
using TolvTesting::WriteFile;

constexpr const char* kKey = "correct horse battery staple";

std::string Dictionary(const std::string& entries) {
    return "{\"format\": \"tolv-dictionary\", \"version\": 1, \"entries\": {" + entries + "}}";
}

class Hostile : public TolvTesting::Tolv {
protected:
    void SetUp() override {
        WriteFile(File("key.txt"), std::string(kKey) + "\n");
        NewNode(File("node.json"));
        NewNode(File("sealed.json"), File("key.txt"));
        WriteFile(File("globals.json"), Dictionary("\"user.name\": {\"type\": \"text\", \"value\": \"Ada\"}"));
        WriteFile(File("steps.json"), "[{\"op\": \"wait\", \"ms\": 1}]");
    }

    // Every file of the folder but the command's own output and log, with
    // its content and permissions.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
            const std::string name = fs::relative(entry.path(), folder_.Path()).string();
            if (name == "stdout.txt" || name == "stderr.txt" || name == "status.txt" || name == "tolv.log") continue;
            const auto status = fs::symlink_status(entry.path());
            std::string facts = std::to_string(static_cast<int>(status.type())) + " " +
                                std::to_string(static_cast<int>(status.permissions())) + " ";
            if (status.type() != fs::file_type::regular) {
                files[name] = facts;
                continue;
            }
            // The large files are the over-limit ones, which nothing writes: their size and time tell.
            const auto size = fs::file_size(entry.path());
            facts += size > 1024 * 1024
                         ? std::to_string(size) + " bytes, written " +
                               std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count())
                         : ReadFile(entry.path().string());
            files[name] = facts;
        }
        return files;
    }

    // A file sealed under kKey whose deciphered document is plain.
    void WriteSealed(const std::string& name, const std::string& plain) {
        TolvHost::SecretKey key;
        key.Assign(kKey, std::char_traits<char>::length(kKey));
        std::string envelope, error;
        ASSERT_TRUE(TolvHost::SealDocument(plain, key, TolvHost::CipherSettings::Minimum(), envelope, &error)) << error;
        WriteFile(File(name), envelope);
    }
};

// The table: input, command, the message and the exit status, and no file
// changed (a hang would be status 124).
TEST_F(Hostile, EveryHostileFileGetsAClearErrorAndChangesNoFile) {
    ASSERT_EQ(std::system(("mkfifo " + File("fifo")).c_str()), 0);
    fs::create_directory(File("folder.json"));
    WriteFile(File("overflow.json"), Dictionary("\"n\": {\"type\": \"int\", \"value\": 1e400}"));
    WriteFile(File("overflow-version.json"), "{\"format\": \"tolv-dictionary\", \"version\": -1e400, \"entries\": {}}");
    WriteFile(File("deep.json"), std::string(100000, '[') + std::string(100000, ']'));
    WriteFile(File("deep-script.json"), "[{\"op\": \"wait\", \"x\": " + std::string(50000, '[') + "]}]");
    WriteFile(File("big.json"), "");
    fs::resize_file(File("big.json"), 256 * 1024 * 1024 + 1);
    WriteFile(File("big-key.txt"), std::string(64 * 1024 + 1, 'k'));
    WriteFile(File("big-script.json"), "");
    fs::resize_file(File("big-script.json"), 4 * 1024 * 1024 + 1);
    WriteFile(File("not-a-script.json"), "{\"op\": \"click\"}");
    WriteFile(File("long-wait.json"), "[{\"op\": \"wait\", \"ms\": 2147483647}]");
    WriteFile(File("huge-wait.json"), "[{\"op\": \"wait\", \"ms\": 1e300}]");
    WriteFile(File("negative-wait.json"), "[{\"op\": \"wait\", \"ms\": -1}]");
    WriteFile(File("far-click.json"), "[{\"op\": \"click\", \"x\": 1e300, \"y\": 1}]");

    const std::string limitDictionary = "the file is larger than 256 MiB, the limit for a dictionary file";
    const std::string fifo = "it is a FIFO (named pipe), not a regular file";
    const std::string device = "it is a device, not a regular file";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{"show", "overflow.json"},
         "overflow.json: entry \"n\": number overflow parsing '1e400' (beyond what the reader can hold)",
         1},
        {{"run", "overflow.json"},
         "overflow.json: the node cannot load it: Failed to load the configuration file. (overflow.json: entry \"n\": "
         "number overflow parsing '1e400' (beyond what the reader can hold))",
         1},
        {{"run", "node.json", "--globals", "overflow.json"}, "overflow.json: entry \"n\": number overflow", 1},
        {{"show", "overflow-version.json"}, "overflow-version.json: \"version\": number overflow parsing '-1e400'", 1},
        {{"show", "fifo"}, "fifo: cannot read: " + fifo, 1},
        {{"run", "fifo"},
         "fifo: the node cannot load it: Failed to load the configuration file. (fifo: cannot read: " + fifo + ")",
         1},
        {{"run", "node.json", "--globals", "fifo"}, "fifo: cannot read: " + fifo, 1},
        {{"show", "sealed.json", "--key-file", "fifo"}, "fifo: cannot read the key file: " + fifo, 1},
        {{"configure", "node.json", "--headless", "--script", "fifo"}, "fifo: cannot read the script: " + fifo, 1},
        {{"show", "/dev/zero"}, "/dev/zero: cannot read: " + device, 1},
        {{"run", "/dev/zero"},
         "/dev/zero: the node cannot load it: Failed to load the configuration file. (/dev/zero: cannot read: " +
             device + ")",
         1},
        {{"show", "sealed.json", "--key-file", "/dev/zero"}, "/dev/zero: cannot read the key file: " + device, 1},
        {{"show", "folder.json"}, "folder.json: cannot read: it is a directory, not a regular file", 1},
        {{"show", "big.json"}, "big.json: cannot read: " + limitDictionary, 1},
        {{"run", "node.json", "--globals", "big.json"}, "big.json: cannot read: " + limitDictionary, 1},
        {{"show", "sealed.json", "--key-file", "big-key.txt"},
         "big-key.txt: cannot read the key file: the file is larger than 64 KiB, the limit for a key file",
         1},
        {{"configure", "node.json", "--headless", "--script", "big-script.json"},
         "big-script.json: cannot read the script: the file is larger than 4 MiB, the limit for a script file",
         1},
        {{"configure", "node.json", "--headless", "--script", "deep-script.json"},
         "deep-script.json: nested more than 16 levels deep at byte 36",
         1},
        {{"configure", "node.json", "--headless", "--script", "not-a-script.json"},
         "not-a-script.json: a script is a JSON array of steps",
         1},
        {{"configure", "node.json", "--headless", "--script", "long-wait.json"},
         "long-wait.json: step 1: \"ms\" is 2147483647; a wait is a whole number of 0 to 600000 ms",
         1},
        {{"configure", "node.json", "--headless", "--script", "huge-wait.json"},
         "huge-wait.json: step 1: \"ms\" is 1e+300; a wait is a whole number of 0 to 600000 ms",
         1},
        {{"configure", "node.json", "--headless", "--script", "negative-wait.json"},
         "negative-wait.json: step 1: \"ms\" is -1; a wait is a whole number of 0 to 600000 ms",
         1},
        {{"configure", "node.json", "--headless", "--script", "far-click.json"},
         "far-click.json: step 1: \"x\" is 1e+300, beyond the -1000000 to 1000000 a step may hold",
         1},
        {{"show", "deep.json"}, "deep.json: not a dictionary file: nested more than 32 levels deep at byte 33", 1},
        {{"new", "/dev/null", "--force", "--name", "X"},
         "/dev/null: cannot save: it is a device; only a regular file is replaced by a save",
         1},
        {{"new", "fifo", "--force", "--name", "X"},
         "fifo: cannot save: it is a FIFO (named pipe); only a regular file is replaced by a save",
         1},
        {{"new", "folder.json", "--force", "--name", "X"},
         "folder.json: cannot save: it is a directory; only a regular file is replaced by a save",
         1},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const auto before = Snapshot();
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr("tolv: " + c.message));
        EXPECT_EQ(Snapshot(), before);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Silent ends: a module that calls exit(0) while being loaded, and a
// player folder that holds no player, are errors with a non-zero status.
TEST_F(Hostile, AModuleThatEndsTheProcessWhileLoadingIsAnError) {
    fs::create_directory(File("modules"));
    fs::copy_file(TOLV_EXITING_MODULE, File("modules/exiting.so"));
    Result r = Run({"run", "node.json", "--modules", File("modules")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("error: " + File("modules/exiting.so") +
                                 ": the module ended the process while being loaded; nothing was done"));
    EXPECT_EQ(r.out, "");

    fs::create_directory(File("no-player"));
    const auto before = Snapshot();
    Result player = Run({"configure", "node.json", "--headless", "--script", "steps.json"},
                        {"TOLV_FLASH_PLAYER_DIR=" + File("no-player")});
    EXPECT_EQ(player.status, 1);
    EXPECT_THAT(player.err, HasSubstr("the player program driver.mjs was not found: " + File("no-player/driver.mjs")));
    EXPECT_EQ(Snapshot(), before);
}

// Numbers on the command line are range-checked before any use.
TEST_F(Hostile, NumbersInArgumentsAreRangeChecked) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"configure", "node.json", "--headless", "--script", "steps.json", "--wait", "1e300"},
         "--wait: a number from 0 to 86400 is needed, not 1e300"},
        {{"configure", "node.json", "--headless", "--script", "steps.json", "--wait", "nan"},
         "--wait: a number from 0 to 86400 is needed, not nan"},
        {{"configure", "node.json", "--headless", "--script", "steps.json", "--wait", "-1"},
         "--wait: a number from 0 to 86400 is needed, not -1"},
        {{"validate", "node.json", "--timeout", "1e300"},
         "--timeout: a number of seconds from 0 to 86400 is needed, not 1e300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// A sealed file that deciphers to a malformed document: the message says
// where, never what, at any verbosity, on the terminal and in the log.
TEST_F(Hostile, AMalformedSealedDocumentIsLocatedNeverQuoted) {
    WriteSealed("syntax.json", "{\"format\": \"tolv-dictionary\", SECRET-FRAGMENT");
    WriteSealed("shape.json", Dictionary("\"A\": {\"type\": \"text\", \"value\": \"x\"}, "
                                         "\"SECRET-KEY\": {\"type\": \"int\", \"value\": \"SECRET-VALUE\"}"));
    WriteSealed("number.json", Dictionary("\"SECRET-KEY\": {\"type\": \"int\", \"value\": 1e400}"));
    struct Case {
        std::string file, message;
    } cases[] = {
        {"syntax.json", "syntax.json: enciphered content: not a JSON document: syntax error at byte 31"},
        {"shape.json", "shape.json: enciphered content: entry number 2: type \"int\" needs an integer"},
        {"number.json", "number.json: enciphered content: not a dictionary file: a value the reader cannot hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const char* command : {"show", "run"}) {
            Result r = Run({command, c.file, "--key-file", "key.txt", "--verbose"});
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(r.err, HasSubstr(c.message));
            EXPECT_THAT(r.err + ReadFile(log_), Not(HasSubstr("SECRET")));
            EXPECT_THAT(r.err + ReadFile(log_), Not(HasSubstr(kKey)));
        }
    }
}

// What a sealed file holds stays inside it, type names included; a wrong
// key is tried once (one key derivation), not again by the node.
TEST_F(Hostile, ASealedFileNamesNothingItHoldsAndAWrongKeyIsTriedOnce) {
    WriteSealed("two-types.json", Dictionary("\"/WorkNodes/SECRET-TYPE-A/InstanceName\": {\"type\": \"text\", "
                                             "\"value\": \"x\"}, \"/WorkNodes/SECRET-TYPE-B/InstanceName\": "
                                             "{\"type\": \"text\", \"value\": \"y\"}"));
    WriteSealed("other-type.json",
                Dictionary("\"/WorkNodes/SECRET-TYPE/InstanceName\": {\"type\": \"text\", \"value\": \"x\"}"));
    WriteFile(File("wrong-key.txt"), "not the key\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"show", "two-types.json", "--key-file", "key.txt"},
         "two-types.json: the file holds the configuration of several node types (2)"},
        {{"run", "two-types.json", "--key-file", "key.txt"},
         "two-types.json: the file holds the configuration of several node types (2)"},
        {{"run", "other-type.json", "--key-file", "key.txt"},
         "other-type.json: no module provides the node type named in the sealed file"},
        {{"run", "sealed.json", "--key-file", "wrong-key.txt"},
         "sealed.json: the node cannot load it: sealed.json: wrong key or damaged file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove(log_);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("tolv: " + c.message));
        EXPECT_THAT(r.err + ReadFile(log_), Not(HasSubstr("SECRET")));
        // The node never read the file: the one derivation was the probe's.
        EXPECT_THAT(ReadFile(log_), Not(HasSubstr("Loading state from file")));
    }
}

// Escape sequences and carriage returns from a file reach neither the
// terminal nor the log raw.
TEST_F(Hostile, ControlCharactersFromFilesAreShownEscaped) {
    WriteFile(File("escapes.json"),
              Dictionary("\"/WorkNodes/Brimvale/InstanceName\": {\"type\": \"text\", \"value\": "
                         "\"\\u001b[2J\\u001b[31mred\\rcover\\u0007\"}, "
                         "\"/WorkNodes/Brimvale/FlashVariable\": {\"type\": \"text-list\", \"value\": [\"k\\u001b\"]}, "
                         "\"/WorkNodes/Brimvale/FlashVariableInDict\": {\"type\": \"int-list\", \"value\": [0]}, "
                         "\"/WorkNodes/Brimvale/Value\": {\"type\": \"text-list\", \"value\": [\"v\\r\\n\"]}, "
                         "\"/WorkNodes/Brimvale/ValueInDict\": {\"type\": \"int-list\", \"value\": [0]}"));
    Result shown = Run({"show", "escapes.json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("Instance:  \\x1b[2J\\x1b[31mred\\rcover\\x07\n"));
    EXPECT_THAT(shown.out, HasSubstr("k\\x1b  v\\r\\n"));
    Result ran = Run({"run", "escapes.json", "--verbose"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("k\\x1b = v\\r\\n\n"));
    for (const std::string& text : {shown.out, ran.out, ran.err, ReadFile(log_)}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find('\x07'), std::string::npos);
    }
    // A file name holding them, in an error message.
    Result missing = Run({"show", "gone\x1b[1m.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("tolv: gone\\x1b[1m.json: cannot read: No such file or directory"));
}

// C1 controls (CSI as the byte 0x9B on an 8-bit terminal, U+009B in
// UTF-8) and a 10 MB token: shown escaped and bounded, on the terminal and
// in the log alike.
TEST_F(Hostile, C1ControlsAreEscapedAndAHugeTokenIsQuotedOnlyInPart) {
    WriteFile(File("c1.json"),
              Dictionary("\"/WorkNodes/Brimvale/InstanceName\": {\"type\": \"text\", \"value\": \"a\\u009b2Jb\"}"));
    Result shown = Run({"show", "c1.json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("Instance:  a\\u009b2Jb\n"));
    Result missing = Run({"show",
                          "gone\x9b"
                          "2J.json",
                          "--verbose"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("tolv: gone\\x9b2J.json: cannot read"));
    Result option = Run({"show", "c1.json", "--no-such-option\xc2\x9b"});
    EXPECT_EQ(option.status, 2);
    EXPECT_THAT(option.err, HasSubstr("--no-such-option\\u009b"));

    WriteFile(File("huge.json"), "{\"format\": \"" + std::string(10 * 1024 * 1024, 'x'));
    Result huge = Run({"show", "huge.json", "--verbose"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_THAT(huge.err, HasSubstr("tolv: huge.json: "));
    EXPECT_LT(huge.err.size(), 16u * 1024) << huge.err.substr(0, 200);
    EXPECT_LT(ReadFile(log_).size(), 64u * 1024);
    for (const std::string& text : {shown.out, missing.err, option.err, ReadFile(log_)}) {
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(text.find('\x9b'), std::string::npos);
    }
}

// Bad input of any size, from an argument, a script or a node file, is
// quoted in a message only in part (at most 40 bytes), with how long it is
// and where: the message stays a line. Every place that quotes input.
// (Arguments are counted as tolv gets them, after the --log FILE of Run.)
TEST_F(Hostile, BadInputIsQuotedOnlyInPartWithWhereItIs) {
    const std::string huge(100000, 'A');
    const std::string cut(40, 'A');
    WriteFile(File("huge-key-script.json"), "[{\"op\": \"click\", \"" + huge + "\": 1e300}]");
    WriteFile(File("huge-type.json"),
              Dictionary("\"/WorkNodes/" + huge + "/InstanceName\": {\"type\": \"text\", \"value\": \"x\"}"));
    WriteFile(File("huge-types.json"), Dictionary("\"/WorkNodes/" + huge +
                                                  "1/InstanceName\": {\"type\": \"text\", \"value\": \"x\"}, "
                                                  "\"/WorkNodes/" +
                                                  huge + "2/InstanceName\": {\"type\": \"text\", \"value\": \"y\"}"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{huge}, "'" + cut + "...' (100000 bytes, argument 3) is not a tolv command", 2},
        {{"help", huge}, "'" + cut + "...' (100000 bytes, argument 4) is not a tolv command", 2},
        {{"show", "node.json", "--" + huge},
         "the following argument was not expected: --" + cut.substr(2) + "... (100002 bytes, argument 5)",
         2},
        {{"show", "--json=" + huge, "node.json"},
         "could not convert: --json = " + cut + "... (100000 bytes, argument 4)",
         2},
        {{"new", "x.json", "--name", "X", "--pair", "k=v", "--pair", huge},
         "--pair " + cut + "... (100000 bytes, --pair number 2): expected NAME=VALUE",
         2},
        {{"new", "x.json", "--type", "T", "--entry", "k=int:" + huge},
         "--entry k=int:" + cut.substr(6) + "... (100006 bytes, --entry number 1): \"" + cut +
             "...\" (100000 bytes) is not an integer",
         2},
        {{"new", "x.json", "--type", huge, "--entry", "k=text:v"},
         "no module registers the node type \"" + cut + "...\" (100000 bytes)",
         1},
        {{"show", "sealed.json", "--key-env", huge},
         "the environment variable " + cut + "... (100000 bytes) (--key-env) is not set",
         1},
        {{"configure", "node.json", "--headless", "--script", "huge-key-script.json"},
         "huge-key-script.json: step 1: \"" + cut + "...\" (100000 bytes) is 1e+300, beyond",
         1},
        {{"run", "huge-type.json"},
         "huge-type.json: no module provides the node type \"" + cut + "...\" (100000 bytes)",
         1},
        // A path too long for any file: named in part wherever a message names it.
        {{"show", "/tmp/" + huge}, "/tmp/" + cut.substr(5) + "... (100005 bytes, argument 4): cannot read: ", 1},
        {{"run", "node.json", "--modules", "/tmp/" + huge},
         "/tmp/" + cut.substr(5) + "... (100005 bytes, argument 6): cannot list the module folder: ",
         1},
        {{"validate", "/tmp/" + huge}, "/tmp/" + cut.substr(5) + "... (100005 bytes, argument 4): ", 2},
        {{"show", "huge-types.json"},
         "huge-types.json: the file holds the configuration of several node types (\"" + cut +
             "...\" (100001 bytes), \"" + cut + "...\" (100001 bytes))",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto before = Snapshot();
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 300);
        EXPECT_THAT(r.err, HasSubstr("tolv: " + c.message)) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 600u) << r.err.substr(0, 300);
        EXPECT_EQ(r.err.find(cut + "A"), std::string::npos);
        EXPECT_EQ(ReadFile(log_).find(cut + "A"), std::string::npos);
        EXPECT_EQ(Snapshot(), before);
    }
}

// Saving onto what is there: through a link, keeping owner and mode,
// read-only only with --force, hard links said.
TEST_F(Hostile, ASaveLandsOnWhatIsThereAndKeepsWhatItCan) {
    fs::create_directory(File("real"));
    fs::rename(File("node.json"), File("real/node.json"));
    fs::create_symlink("real/node.json", File("link.json"));
    Result linked = Run({"new", "link.json", "--force", "--name", "ThroughTheLink"});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(File("link.json")));
    EXPECT_THAT(ReadFile(File("real/node.json")), HasSubstr("ThroughTheLink"));

    // Read-only: configure refuses before the movie opens; new --force replaces it, keeping the mode.
    WriteFile(File("ro.json"), ReadFile(File("real/node.json")));
    fs::permissions(File("ro.json"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = ReadFile(File("ro.json"));
    Result refused = Run({"configure", "ro.json", "--headless", "--script", "steps.json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err,
                HasSubstr("tolv: ro.json: the file is read-only; nothing saved (use --force to replace it)"));
    EXPECT_EQ(ReadFile(File("ro.json")), before);
    Result forced = Run({"new", "ro.json", "--force", "--name", "Forced"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_THAT(ReadFile(File("ro.json")), HasSubstr("Forced"));
    EXPECT_EQ(fs::status(File("ro.json")).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Hard links: the other name keeps the old content, and the user is told.
    fs::create_hard_link(File("sealed.json"), File("second-name.json"));
    const std::string sealedBefore = ReadFile(File("sealed.json"));
    Result relinked = Run({"new", "sealed.json", "--force", "--name", "New", "--key-file", "key.txt"});
    ASSERT_EQ(relinked.status, 0) << relinked.err;
    EXPECT_THAT(relinked.err, HasSubstr("tolv: warning: sealed.json: the file had 1 other hard link(s); they keep "
                                        "the previous content"));
    EXPECT_EQ(ReadFile(File("second-name.json")), sealedBefore);
}

TEST_F(Hostile, AFileOfAnotherUserKeepsItsOwnerOrTheSaverIsTold) {
    if (TolvTesting::Shell("id -u") != "0") GTEST_SKIP() << "needs root to give files to other users";
    // Root saves a user's private file: it stays theirs (else its owner could no longer read it).
    ASSERT_EQ(std::system(("chown 4321:4322 " + File("node.json") + " && chmod 600 " + File("node.json")).c_str()), 0);
    Result saved = Run({"new", "node.json", "--force", "--name", "StillTheirs"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(TolvTesting::Shell("stat -c %u:%g:%a " + File("node.json")), "4321:4322:600");

    // A user saves root's (world-writable) file in a folder they may write:
    // the file becomes theirs, and they are told.
    fs::permissions(folder_.Path(), fs::perms::all);
    ASSERT_EQ(std::system(("chown 0:0 " + File("globals.json") + " && chmod 666 " + File("globals.json")).c_str()), 0);
    Result asUser = Run({"new", "globals.json", "--force", "--name", "Mine"}, {}, true,
                        "setpriv --reuid=4321 --regid=4321 --clear-groups");
    ASSERT_EQ(asUser.status, 0) << asUser.err;
    EXPECT_THAT(asUser.err, HasSubstr("tolv: warning: globals.json: the owner and group (uid 0, gid 0) could not be "
                                      "kept; the file is now the saver's (uid 4321, gid 4321)"));
    EXPECT_EQ(TolvTesting::Shell("stat -c %u:%g:%a " + File("globals.json")), "4321:4321:666");
}

// Another user of the machine plants the movie that tolv configure would
// play, in the shared temporary folder: a folder in the victim's place, a
// link to their own, or a folder the victim left open. Each is refused
// before anything is played, naming the folder, and no file changes.
TEST_F(Hostile, AnotherUserCannotChooseTheMoviePlayed) {
    if (TolvTesting::Shell("id -u") != "0") GTEST_SKIP() << "needs root to act as two users";
    const std::string attacker = "setpriv --reuid=4321 --regid=4321 --clear-groups ";
    const std::string victim = "setpriv --reuid=4322 --regid=4322 --clear-groups";
    fs::permissions(folder_.Path(), fs::perms::all);
    const std::string shared = File("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);  // as /tmp is
    ASSERT_EQ(std::system(("chown 4322:4322 " + File("node.json") + " " + File("steps.json")).c_str()), 0);
    const std::string place = shared + "/tolv-4322";
    const std::string planted = "FWS\005planted movie that reads and saves the values of the victim";
    auto as = [](const std::string& who, const std::string& script) {
        return std::system((who + " sh -c " + TolvTesting::Quote(script)).c_str());
    };
    struct Case {
        const char* what;
        std::string plant;  // run as the attacker in the shared folder
        std::string reason;
    } cases[] = {
        {"a folder in the victim's place",
         "mkdir -p tolv-4322/Brimvale && printf '" + planted +
             "' >tolv-4322/Brimvale/Config.swf && chmod 755 tolv-4322",
         "it belongs to uid 4321, not to this user (uid 4322); remove it or set TMPDIR"},
        {"a link to the attacker's folder",
         "mkdir -p theirs/Brimvale && printf '" + planted +
             "' >theirs/Brimvale/Config.swf && chmod -R 777 theirs && "
             "ln -s theirs tolv-4322",
         "it is a symbolic link or not a directory; remove it"},
        {"the victim's own folder left open to everyone", "", "its mode is 0777, not 0700; other users may reach it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            std::system(("rm -rf " + TolvTesting::Quote(place) + " " + TolvTesting::Quote(shared + "/theirs")).c_str()),
            0);
        if (c.plant.empty()) {
            ASSERT_EQ(as(victim, "mkdir -m 777 " + TolvTesting::Quote(place)), 0);
        } else {
            ASSERT_EQ(as(attacker, "cd " + TolvTesting::Quote(shared) + " && " + c.plant), 0);
        }
        const auto before = Snapshot();
        Result r =
            Run({"configure", "node.json", "--headless", "--script", "steps.json"}, {"TMPDIR=" + shared}, true, victim);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("tolv: node.json: cannot show the configuration movie: Failed to write the "
                                     "configuration movie ($TEMP/Brimvale/Config.swf: the temporary folder " +
                                     place + " is not private: " + c.reason + ")"));
        EXPECT_THAT(r.err, Not(HasSubstr("saved")));
        EXPECT_EQ(Snapshot(), before);
    }
}

// A core of tolv taken at its exit after a sealed load, good or bad, holds
// no byte run of the key: every buffer that held it was wiped. The key is
// never spelled out in this test's own text, so only the key file carries it.
// Nor does it hold a value it deciphered and printed, or a key of the
// configuration it warned of, once the node that held it is released and
// its lines are out: the node's configuration, the printed lines, the
// warnings, standard output's buffer and the vector registers were wiped
// too.
TEST_F(Hostile, ACoreAfterASealedLoadHoldsNoKeyAndNoCoreIsWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory would make the core terabytes; the plain tree runs this check";
#endif
    // scripts/install-deps.sh installs gdb: without it this check would not run, which is a failure.
    if (std::system("gdb --version >/dev/null 2>&1") != 0) FAIL() << "gdb is not installed";
    std::string secret = "tolv-Core-Probe-key-";
    for (char c : std::string("q8Zr2LmW4vX9")) secret += static_cast<char>(c ^ 0x01);
    WriteFile(File("probe-key.txt"), secret + "\n");
    std::string plainSecret = "Plain-Probe-";
    for (char c : std::string("Hk3uW0pQ")) plainSecret += static_cast<char>(c ^ 0x01);
    // After filler: a freed block's first bytes become the allocator's own
    // links, which would hide an unwiped value placed there.
    std::string valueSecret = "Value-Probe-";
    for (char c : std::string("Rt5nM1xK")) valueSecret += static_cast<char>(c ^ 0x01);
    // Keys of the configuration that the global dictionary cannot answer:
    // run warns of each by name. Enough of them that their warnings are the
    // last large copy before the exit, which stays in vector registers.
    std::string keySecret = "Key-Probe-";
    for (char c : std::string("Jy7bN2wE")) keySecret += static_cast<char>(c ^ 0x01);
    {
        std::vector<std::string> args = {"new",  File("probe.json"), "--name",
                                         "Card", "--pair",           "greeting=" + std::string(32, '.') + valueSecret};
        for (int i = 0; i < 50; ++i) {
            args.push_back("--pair");
            args.push_back("who" + std::to_string(i) + "=@" + std::string(32, '.') + keySecret);
        }
        args.push_back("--key-file");
        args.push_back(File("probe-key.txt"));
        Result made = Run(args);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    {
        TolvHost::SecretKey key;
        key.Assign(secret.data(), secret.size());
        std::string envelope, error;
        // Deciphered, then refused: its text must be gone as well.
        ASSERT_TRUE(TolvHost::SealDocument("{\"format\": \"tolv-dictionary\", \"entries\": {\"" + plainSecret + "\": [",
                                           key, TolvHost::CipherSettings::Minimum(), envelope, &error))
            << error;
        WriteFile(File("probe-malformed.json"), envelope);
    }
    // A terminal is written to line by line: there the C library's own
    // stream buffer, which nothing wipes, would keep the last line printed.
    // script(1) gives tolv a terminal of its own.
    if (std::system("script -q -c true /dev/null </dev/null >/dev/null 2>&1") != 0) {
        FAIL() << "script (bsdutils) is not installed or cannot open a terminal";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        bool terminal;
    } cases[] = {
        {{"show", "probe.json", "--key-file", "probe-key.txt"}, 0, false},
        {{"show", "probe.json", "--key-file", "probe-key.txt", "--json"}, 0, false},
        {{"run", "probe.json", "--key-file", "probe-key.txt"}, 0, false},
        {{"run", "probe.json", "--key-file", "probe-key.txt", "--json"}, 0, false},
        {{"show", "probe.json", "--key-file", "probe-key.txt"}, 0, true},
        {{"run", "probe.json", "--key-file", "probe-key.txt"}, 0, true},
        {{"run", "probe-malformed.json", "--key-file", "probe-key.txt"}, 1, false},
        {{"show", "probe.json", "--key-file", "key.txt"}, 1, false},  // another key: the wrong one
    };
    for (const Case& c : cases) {
        std::string shown, args;
        for (const std::string& a : c.args) shown += a + " ", args += " " + TolvTesting::Quote(a);
        SCOPED_TRACE(shown + (c.terminal ? "(on a terminal)" : ""));
        const std::string core = File("tolv.core");
        fs::remove(core);
        const std::string limits = "python print(open('/proc/%d/limits' % gdb.selected_inferior().pid).read())";
        const std::string debugger = "gdb -nx -batch -ex 'set breakpoint pending on' -ex 'break exit' -ex run -ex " +
                                     TolvTesting::Quote("gcore " + core) + " -ex " + TolvTesting::Quote(limits) +
                                     " -ex kill --args " + TolvTesting::Quote(TOLV_PROGRAM) + " --log " +
                                     TolvTesting::Quote(log_) + args;
        // Its standard error too: run warns there.
        const std::string command =
            "sh -c " +
            TolvTesting::Quote(
                "cd " + TolvTesting::Quote(folder_.Path().string()) + " && " +
                (c.terminal ? "script -q -c " + TolvTesting::Quote(debugger) + " /dev/null </dev/null" : debugger) +
                " 2>&1");
        const std::string report = TolvTesting::Shell(command);
        ASSERT_TRUE(fs::exists(core)) << report;
        // While it holds a key, tolv lets no core file be written.
        EXPECT_THAT(report, ::testing::ContainsRegex("Max core file size +0 +0 ")) << report;
        const auto coreSize = fs::file_size(core);
        if (coreSize > 1024u * 1024 * 1024) {
            fs::remove(core);
            FAIL() << "a core of " << coreSize << " bytes";
        }
        const std::string dump = ReadFile(core);
        EXPECT_GT(dump.size(), 100000u);
        EXPECT_EQ(dump.find(secret), std::string::npos) << "the key is in the core";
        EXPECT_EQ(dump.find(secret.substr(0, 16)), std::string::npos) << "part of the key is in the core";
        EXPECT_EQ(dump.find(plainSecret), std::string::npos) << "the deciphered text is in the core";
        if (c.terminal) {
            EXPECT_THAT(report, HasSubstr("\r\n")) << "not written to a terminal";
        }
        if (c.status == 0) {
            EXPECT_THAT(report, HasSubstr(valueSecret)) << "the value was not printed";
            EXPECT_EQ(dump.find(valueSecret), std::string::npos) << "the printed value is in the core";
            EXPECT_THAT(report, HasSubstr(keySecret)) << "the key was neither shown nor warned of";
            EXPECT_EQ(dump.find(keySecret), std::string::npos) << "the key named in the output is in the core";
        }
        fs::remove(core);
    }
}

// New files under any umask: a sealed file and the log are the user's
// only; a plain node file gets the usual 0666 & umask; a replaced file
// keeps its mode.
TEST_F(Hostile, SealedFilesAndLogsAreCreatedPrivateWhateverTheUmask) {
    struct Case {
        const char* umask;
        std::vector<std::string> args;
        std::string file;
        const char* mode;
    } cases[] = {
        {"000", {"new", "s0.json", "--name", "S", "--key-file", "key.txt"}, "s0.json", "600"},
        {"022", {"new", "s1.json", "--name", "S", "--key-file", "key.txt"}, "s1.json", "600"},
        {"000", {"new", "p0.json", "--name", "P"}, "p0.json", "666"},
        {"022", {"new", "p1.json", "--name", "P"}, "p1.json", "644"},
        {"000", {"--log", "fresh.log", "show", "node.json"}, "fresh.log", "600"},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args) args += " " + TolvTesting::Quote(a);
        SCOPED_TRACE(c.file + " under umask " + c.umask);
        const std::string command = "cd " + TolvTesting::Quote(folder_.Path().string()) + " && umask " + c.umask +
                                    " && " + TolvTesting::Quote(TOLV_PROGRAM) + args + " >/dev/null 2>&1; echo $?";
        EXPECT_EQ(TolvTesting::Shell(command), "0");
        EXPECT_EQ(TolvTesting::Shell("stat -c %a " + File(c.file)), c.mode);
    }
    // Replaced: the mode the user gave it stays, sealed or not.
    ASSERT_EQ(std::system(("chmod 640 " + File("s0.json")).c_str()), 0);
    Result r = Run({"new", "s0.json", "--force", "--name", "Again", "--key-file", "key.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TolvTesting::Shell("stat -c %a " + File("s0.json")), "640");
}

// Two tolv processes saving one file over and over while a third reads it:
// every read finds one of the two versions whole; no temporary file stays.
TEST_F(Hostile, ConcurrentSaversLeaveOneWholeVersionAndNoTemporaryFile) {
    const std::string tolv = TolvTesting::Quote(TOLV_PROGRAM);
    const std::string log = TolvTesting::Quote(log_);
    const std::string saver = "for i in $(seq 60); do " + tolv + " --log " + log +
                              " new shared.json --force --name NAME --pair k=NAME || echo fail; done";
    auto replace = [](std::string text, const std::string& name) {
        for (std::size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
        return text;
    };
    const std::string reader = "for i in $(seq 60); do " + tolv + " --log " + log +
                               " show shared.json --json | grep -o '\"instance\": \"[A-Z][a-z]*\"' || echo fail; done";
    NewNode(File("shared.json"));
    const std::string script = "cd " + TolvTesting::Quote(folder_.Path().string()) + " || exit 1; (" +
                               replace(saver, "Alpha") + ") >savers-a.txt 2>&1 & (" + replace(saver, "Bravo") +
                               ") >savers-b.txt 2>&1 & (" + reader + ") >reads.txt 2>&1; wait";
    ASSERT_EQ(std::system(("sh -c " + TolvTesting::Quote(script)).c_str()), 0);
    EXPECT_EQ(ReadFile(File("savers-a.txt")) + ReadFile(File("savers-b.txt")), "");
    const std::string reads = ReadFile(File("reads.txt"));
    EXPECT_THAT(reads, Not(HasSubstr("fail")));
    std::size_t seen = 0;
    for (const char* instance : {"\"instance\": \"Card\"", "\"instance\": \"Alpha\"", "\"instance\": \"Bravo\""}) {
        for (std::size_t at = reads.find(instance); at != std::string::npos; at = reads.find(instance, at + 1)) ++seen;
    }
    EXPECT_EQ(seen, 60u);
    Result last = Run({"show", "shared.json", "--json"});
    ASSERT_EQ(last.status, 0) << last.err;
    const std::string instance = nlohmann::json::parse(last.out)["instance"];
    EXPECT_TRUE(instance == "Alpha" || instance == "Bravo") << instance;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

}  // namespace
