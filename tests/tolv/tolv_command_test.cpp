// The tolv command as a user runs it: real files in a temporary folder, the
// real module, the program started as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/json_dictionary.h"
#include "platform/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tolv/tolv_fixture.h"

#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using TolvTesting::ReadFile;
using TolvTesting::Result;
using TolvTesting::Tolv;
using TolvTesting::WriteFile;

const std::string kExampleNode = std::string(TOLV_EXAMPLES) + "/welcome.node.json";
// Supplies the values for the example's dictionary keys; without it those pairs would only give
// warnings.
const std::string kExampleGlobals = std::string(TOLV_EXAMPLES) + "/welcome.globals.json";

// One line for each of the six pairs, in file order, then the exit. The value 9876543210 does not
// fit in 32 bits, so a narrowed integer would show here. The footer is literal text that begins
// with an at sign, which run prints once, while show doubles it.
const char* const kExampleOutput =
    "greeting = Welcome back!\n"
    "title = Your progress\n"
    "userName = Ada\n"
    "score = 42\n"
    "lifetimePoints = 9876543210\n"
    "footer = @home: press Start to begin\n"
    "exit: done\n";

TEST_F(Tolv, RunsTheExampleAndPrintsEveryVariableAndTheExit) {
    Result r = Run({"run", kExampleNode, "--globals", kExampleGlobals});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kExampleOutput);
    // Holds for both warnings and progress: each pair resolves, and stderr is a pipe here.
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_THAT(ReadFile(log_), HasSubstr("INFO  /Brimvale Loading state from file: " + kExampleNode));
}

TEST_F(Tolv, RunPrintsJsonWhenAsked) {
    Result r = Run({"run", kExampleNode, "--globals", kExampleGlobals, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["node_type"], "Brimvale");
    EXPECT_EQ(out["instance"], "Welcome screen");
    EXPECT_EQ(out["exit"], "done");
    ASSERT_EQ(out["variables"].size(), 6u);
    // Braces holding two-element lists that each start with a string make a JSON object, so this
    // compares a whole entry and an extra field would fail it.
    EXPECT_EQ(out["variables"][1], (nlohmann::json{{"name", "title"}, {"value", "Your progress"}}));
    // Values are written as JSON strings even when the dictionary holds a number, so large
    // integers keep all their digits.
    EXPECT_EQ(out["variables"][4]["value"], "9876543210");
}

// Progress lines appear for steps over the quiet time (here none) when
// asked for, and never on a pipe by default (the tests above see none).
TEST_F(Tolv, ProgressOfLongStepsGoesToStderrWhenAskedFor) {
    // A threshold of zero makes even these short steps count as long ones, so the test does not
    // depend on timing.
    Result r =
        Run({"--progress", "always", "run", kExampleNode, "--globals", kExampleGlobals}, {"TOLV_PROGRESS_AFTER_MS=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExampleOutput);
    EXPECT_THAT(r.err, HasSubstr("tolv: reading " + kExampleNode + ": done"));
    // The total is the number of pairs in the node, not of steps or files.
    EXPECT_THAT(r.err, HasSubstr("tolv: running " + kExampleNode + ": done, 6 of 6"));
    // The threshold is still zero, so only the "never" setting can keep stderr empty here.
    Result quiet = Run({"--progress", "never", "show", kExampleNode}, {"TOLV_PROGRESS_AFTER_MS=0"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_THAT(quiet.err, IsEmpty());
}

// A key the global dictionary cannot answer never writes another pair's
// text: its value is written empty, an unanswered name key skips the pair,
// and each such pair is a warning; the run still succeeds.
TEST_F(Tolv, RunWarnsOfEachPairItCannotResolve) {
    const std::string node = File("n.json");
    // Three pairs, one for each outcome: literal on both sides, a value key and a name key. The
    // run below gets no globals file, so neither key has an answer.
    Result made = Run({"new", node, "--name", "T", "--pair", "Greeting=Hello", "--pair", "User=@/Session/UserName",
                       "--pair", "@/Screen/Slot=x"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Pairs are counted from 1 in file order, and a skipped pair still takes its number.
    const char* const kValueWarning = "Pair 2: no value for key /Session/UserName in the global dictionary";
    const char* const kNameWarning =
        "Pair 3: no variable name for key /Screen/Slot in the global dictionary; the pair is not written";

    Result r = Run({"run", node});
    EXPECT_EQ(r.status, 0) << r.err;
    // User stays with an empty value, since its name is known. The third pair leaves no line at
    // all, because there is no name to write its value under.
    EXPECT_EQ(r.out, "Greeting = Hello\nUser = \nexit: done\n");
    // Compares stderr whole, so the warnings must come in pair order, each with the file's path,
    // and nothing may be added.
    EXPECT_EQ(r.err, "tolv: warning: " + node + ": " + kValueWarning + "\ntolv: warning: " + node + ": " +
                         kNameWarning + "\n");

    Result json = Run({"run", node, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["variables"], nlohmann::json::parse(R"([{"name": "Greeting", "value": "Hello"},
                                                         {"name": "User", "value": ""}])"));
    EXPECT_EQ(out["exit"], "done");
    // Two plain strings in braces make a JSON array, not an object, because neither is itself a
    // two-element list.
    EXPECT_EQ(out["warnings"], (nlohmann::json{kValueWarning, kNameWarning}));

    Result clean = Run({"run", kExampleNode, "--globals", kExampleGlobals, "--json"});
    // The field must be present even with nothing to warn of: looking up an absent key would give
    // null, which does not equal an empty array.
    EXPECT_EQ(nlohmann::json::parse(clean.out)["warnings"], nlohmann::json::array());
}

// run --json and show --json write each text as nlohmann-json's dump(2)
// of the whole result would, byte for byte: escapes, characters kept,
// U+FFFD for each piece that is not UTF-8, as the library cuts them.
TEST_F(Tolv, JsonOutputQuotesEveryTextAsTheJsonLibraryWould) {
    // The last entry is 300 quotation marks. Each is escaped to two characters, so its quoted form
    // is 600 characters long, twice the input.
    const std::vector<std::string> texts = {"plain",
                                            "quote \" and back\\slash",
                                            "\b\f\n\r\t\x01\x1f\x7f / x",
                                            "\xc3\xa9 \xe5\x90\x8d \xf0\x9f\x98\x80",
                                            "\x80",
                                            "\xff\xfe",
                                            "a\xc3(b",
                                            "\xc0\xaf",
                                            "\xe0\x80\x80",
                                            "\xed\xa0\x80",
                                            "\xf4\x90\x80\x80",
                                            "\xf0\x9f\x98",
                                            "ends in \xe2\x82",
                                            "\xe2\x82\xac\xe2\x28\xa1",
                                            std::string(300, '"')};
    const std::string node = File("texts.json");
    {
        TolvWorkFlow::StringArray names(4, 30), values(4, 30);
        TolvWorkFlow::IntArray flags(4, 30);
        for (const std::string& text : texts) {
            names.Append(TolvWorkFlow::String(text.c_str()));
            // The added mark makes each value differ from its name and puts every text in two
            // positions. The entry "ends in ..." breaks off at the end of the string as a name,
            // but is followed by another character as a value.
            values.Append(TolvWorkFlow::String((text + "!").c_str()));
            flags.Append(0);
        }
        TolvHost::JsonDictionary d(nullptr, TolvHost::Ownership::kMade);
        // The instance name is not valid UTF-8 either, so the top-level fields go through the same
        // replacement as the pairs.
        d.SetString(TolvWorkFlow::String("/WorkNodes/Brimvale/InstanceName"), TolvWorkFlow::String("\xe2\x28"));
        d.SetStringList(TolvWorkFlow::String("/WorkNodes/Brimvale/FlashVariable"), names);
        d.SetIntList(TolvWorkFlow::String("/WorkNodes/Brimvale/FlashVariableInDict"), flags);
        d.SetStringList(TolvWorkFlow::String("/WorkNodes/Brimvale/Value"), values);
        d.SetIntList(TolvWorkFlow::String("/WorkNodes/Brimvale/ValueInDict"), flags);
        ASSERT_TRUE(d.SaveState(TolvWorkFlow::String(node.c_str())));
    }
    using Ordered = nlohmann::ordered_json;
    // The ordered type keeps fields in the order they are added, where plain nlohmann::json would
    // sort them by key and the bytes would differ. Passing false keeps non-ASCII characters
    // unescaped, and the replace handler is needed because the default one throws on invalid
    // UTF-8. The command ends its output with a newline, which dump does not add.
    const auto dump = [](const Ordered& document) {
        return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    };
    Ordered variables = Ordered::array(), pairs = Ordered::array();
    for (const std::string& text : texts) {
        // Added in the order the lists were filled, since the command must keep the pairs in file
        // order.
        variables.push_back({{"name", text}, {"value", text + "!"}});
        pairs.push_back(
            {{"name", text}, {"name_in_dictionary", false}, {"value", text + "!"}, {"value_in_dictionary", false}});
    }
    const Ordered ran = {{"file", node},           {"node_type", "Brimvale"}, {"instance", "\xe2\x28"},
                         {"variables", variables}, {"exit", "done"},          {"warnings", Ordered::array()}};
    const Ordered shown = {{"file", node},
                           {"node_type", "Brimvale"},
                           {"instance", "\xe2\x28"},
                           {"pairs", pairs},
                           {"lists_differ_in_length", false}};
    Result run = Run({"run", node, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A comparison of the whole output covers the layout and the field order as well as the
    // quoting.
    EXPECT_EQ(run.out, dump(ran));
    Result show = Run({"show", node, "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, dump(shown));
}

TEST_F(Tolv, ShowMarksDictionaryKeysAndEscapesLiteralAtSigns) {
    Result r = Run({"show", kExampleNode});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Instance:  Welcome screen"));
    // A single at sign marks a dictionary key, on the name side and on the value side. Show prints
    // the keys themselves, so it needs no globals file.
    EXPECT_THAT(r.out, HasSubstr("2  @screen.titleVariable  @screen.title\n"));
    // Columns are as wide as their longest entry plus two spaces. The longest name,
    // @screen.titleVariable, has 21 characters, so greeting with its 8 is followed by 15 spaces.
    EXPECT_THAT(r.out, HasSubstr("1  greeting               Welcome back!\n"));
    EXPECT_THAT(r.out, HasSubstr("6  footer                 @@home: press Start to begin\n"));
}

// What new writes is what show and run read back, pair by pair.
TEST_F(Tolv, NewWritesWhatShowAndRunReadBack) {
    const std::string node = File("a.node.json");
    // The pairs cover the parsing rules. "eq=a=b" splits at the first equals sign, giving the
    // value "a=b"; a doubled at sign stands for one literal at sign; a value may be empty; a
    // single at sign makes the rest a dictionary key. The percent sign in the name must come
    // through unchanged.
    Result made = Run({"new", node, "--name", "100% sure", "--pair", "eq=a=b", "--pair", "@@at=@@x", "--pair",
                       "empty=", "--pair", "@nameKey=@valueKey"});
    ASSERT_EQ(made.status, 0) << made.err;
    Result shown = Run({"show", node, "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto out = nlohmann::json::parse(shown.out);
    EXPECT_EQ(out["instance"], "100% sure");
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"name": "eq", "name_in_dictionary": false, "value": "a=b", "value_in_dictionary": false},
        {"name": "@at", "name_in_dictionary": false, "value": "@x", "value_in_dictionary": false},
        {"name": "empty", "name_in_dictionary": false, "value": "", "value_in_dictionary": false},
        {"name": "nameKey", "name_in_dictionary": true, "value": "valueKey", "value_in_dictionary": true}])");
    EXPECT_EQ(out["pairs"], expected);

    const std::string globals = File("g.json");
    // One key answers with text and serves as a variable name; the other is an integer, which run
    // prints as decimal text.
    WriteFile(globals, R"({"format": "tolv-dictionary", "version": 1, "entries": {
        "nameKey": {"type": "text", "value": "fromDict"}, "valueKey": {"type": "int", "value": -5}}})");
    Result ran = Run({"run", node, "--globals", globals});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The last pair is resolved on both sides: nameKey gives "fromDict" and valueKey gives "-5".
    EXPECT_EQ(ran.out, "eq = a=b\n@at = @x\nempty = \nfromDict = -5\nexit: done\n");
}

TEST_F(Tolv, NewKeepsAnExistingFileUnlessForcedAndRefusesBadPairs) {
    const std::string node = File("n.json");
    NewNode(node);
    const std::string before = ReadFile(node);
    Result again = Run({"new", node, "--name", "Other"});
    // An existing file is a failure of the operation, status 1; the malformed pairs below are
    // usage errors, status 2.
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr(node + ": the file exists"));
    EXPECT_EQ(ReadFile(node), before);
    EXPECT_EQ(Run({"new", node, "--name", "Other", "--force"}).status, 0);
    EXPECT_NE(ReadFile(node), before);

    // No equals sign, an empty name, a key mark without a key as the name, and the same as the
    // value. An empty value alone is accepted, so it is not in this list.
    for (const char* pair : {"noequals", "=value", "@=value", "name=@"}) {
        SCOPED_TRACE(pair);
        const std::string file = File("bad.json");
        Result r = Run({"new", file, "--name", "X", "--pair", pair});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(std::string("tolv: --pair ") + pair));
        // The pairs are checked before anything is written, so a refused command leaves no file
        // behind.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(Tolv, EncipheredRoundTripWithAKeyFromAFileOrTheEnvironment) {
    const std::string key = File("key.txt");
    // The line break is not part of the key: the same file opens below with the variable's value,
    // which has none.
    WriteFile(key, "open sesame\n");
    const std::string node = File("sealed.json");
    NewNode(node, key);
    const std::string content = ReadFile(node);
    // A sealed file starts with this 8-byte mark in clear.
    EXPECT_EQ(content.compare(0, 8, "TOLVSEAL"), 0);
    EXPECT_THAT(content, Not(HasSubstr("Hello")));
    EXPECT_THAT(content, Not(HasSubstr("open sesame")));

    const std::string globals = File("g.json");
    WriteFile(globals, R"({"format": "tolv-dictionary", "version": 1, "entries": {
        "user.name": {"type": "text", "value": "Ada"}}})");
    Result byFile = Run({"run", node, "--key-file", key, "--globals", globals});
    EXPECT_EQ(byFile.status, 0) << byFile.err;
    EXPECT_EQ(byFile.out, "greeting = Hello\nwho = Ada\nexit: done\n");
    // The option takes the variable's name, not the key, so the key stays out of the argument
    // list.
    Result byEnv = Run({"run", node, "--key-env", "CARD_KEY", "--globals", globals}, {"CARD_KEY=open sesame"});
    EXPECT_EQ(byEnv.status, 0) << byEnv.err;
    EXPECT_EQ(byEnv.out, byFile.out);
    // The log is read after both runs, so neither way of passing the key may leave it there.
    EXPECT_THAT(ReadFile(log_), Not(HasSubstr("open sesame")));
    EXPECT_EQ(ReadFile(node), content);  // running never rewrites the file
}

// Every failure: exit status 1, a message naming the file and the problem,
// the reason in the log, and no file changed.
TEST_F(Tolv, FailuresNameTheFileAndTheProblemAndChangeNoFile) {
    const std::string key = File("key.txt"), wrongKey = File("wrong.txt"), emptyKey = File("empty.txt");
    WriteFile(key, "right key\n");
    WriteFile(wrongKey, "wrong key\n");
    WriteFile(emptyKey, "\n");
    const std::string plain = File("plain.json"), sealed = File("sealed.json");
    NewNode(plain);
    NewNode(sealed, key);

    const std::string tampered = File("tampered.json");
    std::string sealedBytes = ReadFile(sealed);
    // Flips a single bit in the middle and keeps the length, so the damage can't be noticed from
    // the size.
    sealedBytes[sealedBytes.size() / 2] ^= 0x20;
    WriteFile(tampered, sealedBytes);
    const std::string truncated = File("truncated.json");
    const std::string plainText = ReadFile(plain);
    // Cuts the last 30 characters, so the JSON is never closed. The file must be longer than that,
    // or the length would wrap around.
    WriteFile(truncated, plainText.substr(0, plainText.size() - 30));
    const std::string otherType = File("other-type.json");
    // The node type is read from the key path, here "Nope". The file itself is well formed, so the
    // failure comes from finding no creator and not from parsing.
    WriteFile(otherType, R"({"format": "tolv-dictionary", "version": 1, "entries": {
        "/WorkNodes/Nope/InstanceName": {"type": "text", "value": "x"}}})");
    const std::string missing = File("missing.json");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string file;  // named in the message
        // Matched as a substring, so a case gives only the part that matters.
        std::string problem;
        // False by default, so the cases that fail outside the node leave it out.
        bool nodeError = false;  // the node's own GetLastError is in the message too
    };
    // Under a key the file is deciphered once, before the node exists: a
    // failure there is not tried again by the node.
    const Case cases[] = {
        {"wrong key",
         {"run", sealed, "--key-file", wrongKey},
         sealed,
         "the node cannot load it: " + sealed + ": wrong key or damaged file"},
        {"tampered", {"run", tampered, "--key-file", key}, tampered, "wrong key or damaged file"},
        {"no key", {"run", sealed}, sealed, "the file is enciphered and no key is set", true},
        {"key for plain", {"run", plain, "--key-file", key}, plain, "not enciphered but a key is set"},
        {"truncated", {"run", truncated}, truncated, "not a JSON document", true},
        {"missing", {"run", missing}, missing, "No such file or directory", true},
        {"unknown type", {"run", otherType}, otherType, "no module provides the node type \"Nope\""},
        {"missing globals", {"run", plain, "--globals", missing}, missing, "No such file or directory"},
        {"empty key file", {"run", sealed, "--key-file", emptyKey}, emptyKey, "the key file is empty"},
        {"unset key variable",
         {"run", sealed, "--key-env", "TOLV_TEST_UNSET_KEY"},
         "TOLV_TEST_UNSET_KEY",
         "is not set"},
        {"no module folder",
         {"run", plain, "--modules", File("no-such-folder")},
         File("no-such-folder"),
         "cannot list the module folder"},
        {"show wrong key", {"show", sealed, "--key-file", wrongKey}, sealed, "wrong key or damaged file"},
        {"show truncated", {"show", truncated}, truncated, "not a JSON document"},
    };
    // Taken once all input files exist and before the first failing run, so a stray file left by
    // any case shows up in the comparison at the end.
    const std::string listing = folder_.Listing();
    std::vector<std::string> contents;
    // The same files in the same order are read again at the end, where a running index pairs them
    // with these contents; the two lists must stay alike.
    for (const std::string& f : {plain, sealed, tampered, truncated, otherType}) contents.push_back(ReadFile(f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, ::testing::StartsWith("tolv: "));
        EXPECT_THAT(r.err, HasSubstr(c.file));
        EXPECT_THAT(r.err, HasSubstr(c.problem));
        if (c.nodeError) {
            EXPECT_THAT(r.err, HasSubstr("Failed to load the configuration file."));
        }
        // A failed command prints nothing to stdout, so a script reading it never gets a partial
        // result.
        EXPECT_THAT(r.out, IsEmpty());
    }
    EXPECT_THAT(ReadFile(log_), HasSubstr("ERROR /Host/Dictionary " + tampered + ": wrong key or damaged file"));
    EXPECT_EQ(folder_.Listing(), listing);
    std::size_t i = 0;
    for (const std::string& f : {plain, sealed, tampered, truncated, otherType}) EXPECT_EQ(ReadFile(f), contents[i++]);
}

TEST_F(Tolv, EveryCommandHasHelpAndKeysNeverComeFromTheCommandLine) {
    for (const char* command : {"run", "show", "new"}) {
        Result r = Run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_THAT(r.out, HasSubstr("Usage:")) << command;
        EXPECT_THAT(r.out, HasSubstr("--key-file")) << command;
    }
    Result top = Run({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_THAT(top.out, HasSubstr("run"));

    const std::string node = File("n.json");
    NewNode(node);
    // There is no option that takes the key itself. The attempt must be refused as a usage error
    // and not be taken as a short form of --key-file or --key-env.
    Result r = Run({"run", node, "--key", "secret"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("--key"));
    // A missing command and a missing file argument are usage errors too, not failures of an
    // operation.
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"run"}).status, 2);
}

TEST_F(Tolv, LogsToTheUsersStateFolderByDefault) {
    const std::string node = File("n.json");
    NewNode(node);
    // The last argument turns off the fixture's own log setting, so the command falls back to
    // XDG_STATE_HOME. That is pointed into the temporary folder to keep the user's real state
    // folder out of the test.
    Result r = Run({"run", node}, {"XDG_STATE_HOME=" + File("state")}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(ReadFile(File("state/tolv/tolv.log")), HasSubstr("Loading state from file: " + node));

    Result verbose = Run({"run", node, "--verbose"});
    // With --verbose the log lines go to stderr as well; the first test shows that stderr stays
    // empty without it.
    EXPECT_THAT(verbose.err, HasSubstr("INFO  /Brimvale Loading state from file: " + node));
}

// A save killed half-way leaves the previous file whole and loadable.
TEST_F(Tolv, ASaveKilledInTheMiddleLeavesThePreviousFileLoadable) {
    const std::string node = File("n.json");
    NewNode(node);
    const std::string before = ReadFile(node);

    std::string error;
    // The helper saves a large dictionary to the same path and stalls once half of it is written.
    auto child = TolvPlatform::ChildProcess::Start(TOLV_SAVE_AND_STALL, {node}, &error);
    ASSERT_NE(child, nullptr) << error;
    std::string line;
    // This line is the signal that the write is under way. Killing the child without waiting for
    // it could hit before the save began, and the test would prove nothing.
    ASSERT_EQ(child->ReadLine(line, 30000), TolvPlatform::ChildProcess::ReadResult::kLine);
    EXPECT_EQ(line, "writing");
    child->Kill();
    int code = 0;
    ASSERT_TRUE(child->Wait(10000, code));
    // A child ended by a signal reports 128 plus the signal number, here 137 for SIGKILL.
    EXPECT_EQ(code, 128 + 9);

    // The save writes to a temporary file beside the target, so the half-written data never
    // touches the old content.
    EXPECT_EQ(ReadFile(node), before);
    Result shown = Run({"show", node, "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(nlohmann::json::parse(shown.out)["instance"], "Card");

    // The next save removes what the killed one left, and only that: not a
    // running saver's file (this process's pid), another file's, or a name
    // of another pattern.
    const std::string killed = ".n.json." + std::to_string(child->Id()) + ".";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, killed.size(), killed) == 0) left.push_back(name);
    }
    // Exactly one must be left, or the removal checked below would have nothing to prove; the
    // listing shows what was there instead.
    ASSERT_EQ(left.size(), 1u) << folder_.Listing();
    // In turn: the pid of this test, which is still running; another target, m.json; no pid or
    // number at all; and "1x" where a pid must be all digits. Each comes close to the pattern and
    // must survive the next save.
    const std::vector<std::string> kept = {".n.json." + std::to_string(::getpid()) + ".7.tmp", ".m.json.99999999.1.tmp",
                                           ".n.json.backup.tmp", ".n.json.1x.2.tmp"};
    for (const std::string& name : kept) WriteFile(File(name), "x");
    // Any successful save to the same target does the clearing; no separate command is needed.
    Result saved = Run({"new", node, "--force", "--name", "Again"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_FALSE(std::filesystem::exists(File(left[0])));
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(File(name))) << name;
}

// A name as long as the folder takes saves (its temporary name is cut to fit).
TEST_F(Tolv, ANameUpToTheSystemsLimitSaves) {
    // The suffix takes 5 characters, so 255 means 250 letters plus ".json", the longest name
    // common file systems take. A temporary name adds a dot, a pid and a number, and would not fit
    // at that length unless it were cut.
    for (std::size_t length : {200u, 250u, 255u}) {
        const std::string name = std::string(length - 5, 'n') + ".json";
        // The name is relative, and the file is read back through File below, so the command runs
        // with the temporary folder as its working directory.
        Result made = Run({"new", name, "--name", "Long"});
        ASSERT_EQ(made.status, 0) << length << ": " << made.err;
        // Saves a second time because replacing an existing file must work at these lengths as
        // well as creating one.
        Result again = Run({"new", name, "--force", "--name", "Longer"});
        ASSERT_EQ(again.status, 0) << length << ": " << again.err;
        EXPECT_THAT(ReadFile(File(name)), HasSubstr("Longer"));
    }
    // 251 letters plus the suffix make 256, one over the limit. The name is well formed as an
    // argument, so this is status 1 with the system's own message and not a usage error.
    Result tooLong = Run({"new", std::string(251, 'n') + ".json", "--name", "Long"});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_THAT(tooLong.err, HasSubstr("File name too long"));
}

}  // namespace
