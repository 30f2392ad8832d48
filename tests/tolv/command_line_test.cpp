// tolv's command line as a user meets it: commands named, misspelt and
// missing, help and version, messages that say who speaks, output that
// cannot be written, '-' for the standard streams, and the manual pages and
// completion made from the same definitions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/tolv/tolv_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using TolvTesting::Quote;
using TolvTesting::ReadFile;
using TolvTesting::Result;
using TolvTesting::WriteFile;

const std::string kExampleNode = std::string(TOLV_EXAMPLES) + "/welcome.node.json";
const std::string kExampleGlobals = std::string(TOLV_EXAMPLES) + "/welcome.globals.json";

// Run takes a list of arguments; Script is for what needs a shell, such as pipes, redirections and
// several commands in a row. Script leaves its own three files in the folder, so they turn up in a
// later Listing.
class CommandLine : public TolvTesting::Tolv {
protected:
    // Runs a shell script in the test's folder with $TOLV naming tolv (its
    // log in the folder); the script does its own redirections of stdout.
    Result Script(const std::string& script) {
        const std::string out = File("script.out"), err = File("script.err"), rc = File("script.rc");
        // The brackets make the redirections cover the whole script, and one inside it still wins
        // for its own command. Input comes from /dev/null, so a command that reads it without a
        // pipe meets the end at once instead of waiting. TOLV holds the program and its --log
        // option in one string, which the shell splits at spaces when a script writes $TOLV
        // unquoted, so neither path may contain a space.
        const std::string command = "cd " + Quote(folder_.Path().string()) +
                                    " && TOLV=" + Quote(std::string(TOLV_PROGRAM) + " --log " + log_) +
                                    " && export TOLV && (" + script + ") >" + Quote(out) + " 2>" + Quote(err) +
                                    " </dev/null; echo $? >" + Quote(rc);
        // The last command is the echo, so this status tells whether the shell itself worked; the
        // script's own status is read from the file.
        EXPECT_EQ(std::system(("sh -c " + Quote(command)).c_str()), 0);
        return Result{std::atoi(ReadFile(rc).c_str()), ReadFile(out), ReadFile(err)};
    }

    // The names come from tolv itself, so a new command is covered by the tests that loop over
    // them without a change here.
    std::vector<std::string> CommandNames() {
        Result r = Run({"--internal-completion", "names"});
        std::vector<std::string> names;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }
};

// Every line tolv writes to stderr says it is tolv's.
void ExpectEveryLinePrefixed(const std::string& err, const std::string& what) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) EXPECT_THAT(line, StartsWith("tolv: ")) << what;
}

TEST_F(CommandLine, NamesWhatItCannotRunAndAnswersHelpAndVersion) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // a part of stdout ("" : stdout empty)
        const char* err;  // a part of stderr ("" : stderr empty)
    };
    // The cases keep pointers into this string through c_str(), so it has to stay alive and
    // unchanged as long as they are used.
    const std::string version = std::string("tolv ") + TOLV_EXPECTED_VERSION + "\n";
    const Case cases[] = {
        {{"x"}, 2, "", "tolv: 'x' is not a tolv command\n"},
        {{"rn", "a.json"}, 2, "", "tolv: 'rn' is not a tolv command; did you mean 'run'?"},
        {{"--log", "l.txt", "shwo"}, 2, "", "did you mean 'show'?"},
        {{"--progress", "never", "valdate"}, 2, "", "did you mean 'validate'?"},
        {{"version"}, 2, "", "did you mean '--version'?"},
        {{"help", "rnu"}, 2, "", "did you mean 'run'?"},
        {{}, 2, "", "tolv: a command is required: new, show, run, configure, validate, help"},
        {{"-V"}, 0, version.c_str(), ""},
        {{"--version"}, 0, version.c_str(), ""},
        {{"help"}, 0, "Commands:", ""},
        {{"help", "run"}, 0, "Usage: tolv run [OPTIONS] NODE_FILE", ""},
        {{"run"}, 2, "", "tolv: NODE_FILE is required\ntolv: see 'tolv help run'"},
        {{"show", "a.json", "--bogus"}, 2, "", "tolv: the following argument was not expected: --bogus"},
        {{"--progress", "sometimes", "show", "a.json"}, 2, "", "tolv: --progress: sometimes not in"},
        {{"configure", "-"}, 2, "", "tolv: NODE_FILE: File does not exist: -"},
        {{"configure", kExampleNode, "--headless", "--screenshot", "-"},
         2,
         "",
         "tolv: --screenshot: '-' names no file; give the PNG a file name"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        // An empty expectation needs IsEmpty, as every string contains "". Both are turned into
        // Matcher<std::string> because the two sides of ?: must have one type.
        EXPECT_THAT(r.out, c.out[0] == '\0' ? ::testing::Matcher<std::string>(::testing::IsEmpty())
                                            : ::testing::Matcher<std::string>(HasSubstr(c.out)))
            << what;
        EXPECT_THAT(r.err, c.err[0] == '\0' ? ::testing::Matcher<std::string>(::testing::IsEmpty())
                                            : ::testing::Matcher<std::string>(HasSubstr(c.err)))
            << what;
        ExpectEveryLinePrefixed(r.err, what);
    }
}

TEST_F(CommandLine, EveryCommandsHelpTellsItsExitStatuses) {
    const std::vector<std::string> names = CommandNames();
    // Stops here if the list came back empty, since the loop would then pass without checking
    // anything.
    ASSERT_THAT(names, ::testing::Contains("run"));
    for (const std::string& name : names) {
        Result help = Run({"help", name});
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_THAT(help.out, HasSubstr("Exit status")) << name;
        EXPECT_EQ(Run({name, "--help"}).out, help.out) << name;
    }
    EXPECT_THAT(Run({"--help"}).out, HasSubstr("Exit status"));
}

// Output that cannot be written is a failure, never a success with the
// user's output lost.
TEST_F(CommandLine, AFailedWriteToStdoutIsAFailure) {
    NewNode(File("n.json"));
    const std::string module = Quote(TOLV_MODULE_PATH);
    for (const std::string& command :
         {std::string("show n.json"), std::string("show n.json --json"), std::string("run n.json --json"),
          std::string("new - --name A --pair a=b"), std::string("--help"), std::string("help run"),
          std::string("validate ") + module + " --filter '^module.loads$' --json -"}) {
        // /dev/full opens normally and fails when written to, like a full disk, so tolv can notice
        // the failure only by checking its writes.
        Result r = Script("$TOLV " + command + " >/dev/full");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_THAT(r.err, HasSubstr("tolv: cannot write the output")) << command;
        // The first and the last place found are the same when the words occur once.
        EXPECT_EQ(r.err.find("cannot write"), r.err.rfind("cannot write")) << command << ": said once";
    }
    // A failed write to stderr too (nothing can be said then).
    EXPECT_EQ(Script("$TOLV run n.json --globals missing.json 2>/dev/full").status, 1);
}

TEST_F(CommandLine, DashIsStandardInputOrOutput) {
    Result made = Script("$TOLV new - --name Piped --pair greeting=Hi --pair who=@user.name >piped.json");
    ASSERT_EQ(made.status, 0) << made.err;
    // The script files and the log come from Script itself; piped.json is the one file the command
    // added.
    EXPECT_EQ(folder_.Listing(), "piped.json;script.err;script.out;script.rc;tolv.log;");  // no file named "-"

    Result shown = Script("$TOLV show - <piped.json");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_THAT(shown.out, HasSubstr("File:      -\n"));
    EXPECT_THAT(shown.out, HasSubstr("Instance:  Piped"));

    // A pipeline's status is that of its last command, so the status checked below is that of run,
    // not new.
    Result ran = Script("$TOLV new - --name P --pair greeting=Hi | $TOLV run -");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "greeting = Hi\nexit: done\n");

    Result globals = Script("$TOLV run " + Quote(kExampleNode) + " --globals - <" + Quote(kExampleGlobals));
    EXPECT_EQ(globals.status, 0) << globals.err;
    EXPECT_THAT(globals.out, HasSubstr("userName = Ada\n"));

    // Problems name "-", never the private copy.
    Result bad = Script("echo 'not json' | $TOLV show -");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, StartsWith("tolv: -: not a JSON document"));
    EXPECT_THAT(bad.err, Not(HasSubstr("tolv-stream")));
    // Standard input can be read just once, so two arguments that both ask for it are a usage
    // error, status 2.
    for (const std::string& twice :
         {std::string("run - --globals -"), std::string("run - --key-file -"), std::string("show - --key-file -")}) {
        Result both = Script("$TOLV " + twice + " <piped.json");
        EXPECT_EQ(both.status, 2) << twice;
        EXPECT_THAT(both.err, HasSubstr("can be '-' (standard input)")) << twice;
    }

    // A key from standard input: sealed with it, opened with it, refused
    // with another.
    Result sealed = Script("echo sekrit | $TOLV new sealed.json --name S --pair a=b --key-file -");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    // echo adds the same newline here as when the node was sealed, so both commands read the same
    // bytes as the key.
    Result opened = Script("echo sekrit | $TOLV show sealed.json --key-file -");
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_THAT(opened.out, HasSubstr("Instance:  S"));
    Result refused = Script("echo other | $TOLV run sealed.json --key-file -");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("wrong key"));
}

TEST_F(CommandLine, LogDashWritesTheLogToStderr) {
    NewNode(File("n.json"));
    // XDG_STATE_HOME points into the test's folder, so a log written under it would show up in the
    // listing below.
    Result r = Run({"--log", "-", "run", File("n.json")}, {"XDG_STATE_HOME=" + File("state")}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("INFO  /Brimvale Loading state from file: "));
    EXPECT_EQ(folder_.Listing(), "n.json;status.txt;stderr.txt;stdout.txt;tolv.log;");  // no state/ folder
}

// The pages and the completion come from the command table: each command
// has a page naming its options, and each shell completes its names.
TEST_F(CommandLine, ManualPagesAndCompletionFollowTheCommands) {
    for (const std::string& name : CommandNames()) {
        Result page = Run({"--internal-man-page", name});
        EXPECT_EQ(page.status, 0) << name;
        // In the page's source a hyphen is written \-, so the heading for run reads tolv\-run \-
        // and then its description.
        EXPECT_THAT(page.out, HasSubstr(".SH NAME\ntolv\\-" + name + " \\- ")) << name;
        EXPECT_THAT(page.out, HasSubstr("Exit status")) << name;
    }
    Result top = Run({"--internal-man-page", "tolv"});
    EXPECT_THAT(top.out, HasSubstr("\\fB\\-\\-log TEXT\\fR"));
    EXPECT_EQ(Run({"--internal-man-page", "nothing"}).status, 2);

    // Saved to a file so that a real bash can load it and run the completion.
    WriteFile(File("bash"), Run({"--internal-completion", "bash"}).out);
    struct Case {
        const char* words;  // the command line typed so far, the last word being completed
        const char* reply;
    };
    const Case cases[] = {
        {"tolv r", "run"},           {"tolv --log x.log sh", "show"},           {"tolv help con", "configure"},
        {"tolv new --na", "--name"}, {"tolv validate --only", "--only-failed"}, {"tolv --progress al", "always"},
    };
    for (const Case& c : cases) {
        // Does by hand what bash does on a Tab: it fills COMP_WORDS, points COMP_CWORD at the last
        // word, calls _tolv and reads COMPREPLY. The single quotes leave the $ expressions to the
        // inner bash. The replies are joined with spaces, so one candidate too many would fail the
        // comparison.
        Result r = Script(std::string("bash -c '. ./bash; COMP_WORDS=(") + c.words +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tolv; echo \"${COMPREPLY[*]}\"'");
        EXPECT_EQ(r.out, std::string(c.reply) + "\n") << c.words << r.err;
    }
    WriteFile(File("_tolv"), Run({"--internal-completion", "zsh"}).out);
    WriteFile(File("tolv.fish"), Run({"--internal-completion", "fish"}).out);
    // -n makes zsh parse the file without running it, so this checks the syntax and not the
    // replies.
    EXPECT_EQ(Script("zsh -n _tolv").status, 0);
    Result fish = Script("fish -c 'source tolv.fish; complete -C \"tolv ru\"'");
    EXPECT_EQ(fish.status, 0) << fish.err;
    // fish prints a candidate, a tab and its description, so the tab shows that the whole word is
    // run and that a description follows.
    EXPECT_THAT(fish.out, StartsWith("run\t"));
}

}  // namespace
