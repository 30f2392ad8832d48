// as1c as a user meets it: errors name the file and place, and a failed run
// leaves an existing output file as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "authoring/avm1/avm1_compiler.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture and so its own temporary folder, which holds its sources, its
// outputs and the captured streams.
class As1c : public testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        TolvTesting::WriteFile(p.string(), text);
        return p;
    }
    static std::string Read(const fs::path& p) { return TolvTesting::ReadFile(p.string()); }
    // Runs as1c with stdout and stderr captured; answers the exit status.
    int Run(const std::string& args) {
        // The redirections overwrite out.txt and err.txt, so after a second Run in one test, out
        // and err describe that run alone.
        std::string cmd = std::string(AS1C_PATH) + " " + args + " >" + (dir_ / "out.txt").string() + " 2>" +
                          (dir_ / "err.txt").string();
        // The value std::system returns is platform-defined (a wait status on POSIX), so the tests
        // compare it with 0 and never with a particular exit code.
        int rc = std::system(cmd.c_str());
        out = Read(dir_ / "out.txt");
        err = Read(dir_ / "err.txt");
        return rc;
    }

    TolvTesting::TempFolder folder_;
    // Bound to a path held by folder_, so folder_ must stay declared before it: members are
    // initialized in declaration order.
    const fs::path& dir_ = folder_.Path();
    std::string out, err;
};

TEST_F(As1c, WritesTheCompiledBytes) {
    fs::path src = Write("ok.as", "// swf 8 bridge\nx = a > b;\n");
    fs::path bin = dir_ / "ok.bin";
    ASSERT_EQ(Run("--swf-version 8 -o " + bin.string() + " " + src.string()), 0) << err;
    tolv::avm1::CompileOptions o;
    o.swfVersion = 8;
    // The expected bytes come from the statement alone, without the file's comment line, which
    // must add nothing to the output.
    auto expected = tolv::avm1::Compile("x = a > b;", o);
    EXPECT_EQ(Read(bin), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(out, "");
    // Greater appears because the version is 8; for version 5 the same comparison is compiled to
    // StackSwap and Less2.
    ASSERT_EQ(Run("--swf-version 8 " + src.string()), 0);
    EXPECT_NE(out.find("Greater"), std::string::npos) << "without -o the listing is printed";
}

TEST_F(As1c, BadSourceNamesThePlaceAndKeepsTheOldOutput) {
    fs::path src = Write("bad.as", "a = 1;\nb = ;\n");
    fs::path bin = Write("bad.bin", "previous");
    // The second line is "b = ;", whose semicolon stands in column 5, hence 2:5. The output file
    // exists beforehand so that a truncated or replaced file would show.
    EXPECT_NE(Run("-o " + bin.string() + " " + src.string()), 0);
    EXPECT_NE(err.find(src.string() + ":2:5: expected an expression"), std::string::npos) << err;
    EXPECT_EQ(Read(bin), "previous");
}

// A huge token of the source, or a huge argument, is quoted only in part
// with its length (and the argument's number): the message stays a line.
TEST_F(As1c, BadInputIsQuotedOnlyInPart) {
    // The quoted part is 40 characters. For the option these include its two dashes, so 38 letters
    // remain, and the full length is 100000 + 2 = 100002 bytes.
    const std::string huge(100000, 'A'), cut(40, 'A');
    const fs::path token = Write("token.as", "x = 1 " + huge + ";\n");
    const fs::path parameter = Write("parameter.as", "function f(" + huge + ", " + huge + ") {}\n");
    struct Case {
        std::string args, message;
    } cases[] = {
        {token.string(), token.string() + ":1:7: expected ';' but found '" + cut + "...' (100000 bytes)"},
        {parameter.string(), "parameter '" + cut + "...' (100000 bytes) appears twice"},
        {"--" + huge + " " + token.string(),
         "as1c: The following argument was not expected: --" + cut.substr(2) + "... (100002 bytes, argument 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_NE(Run(c.args), 0);
        EXPECT_NE(err.find(c.message), std::string::npos) << err.substr(0, 300);
        // Finding the message is not enough, since the whole token could still follow it; the size
        // limit rules that out.
        EXPECT_LT(err.size(), 600u);
    }
}

TEST_F(As1c, UnwritableOutputIsNamedAndLeavesNothingBehind) {
    fs::path src = Write("ok.as", "x = 1;\n");
    // Two ways to fail: the first output lies in a folder that does not exist, the second is
    // itself an existing folder.
    const fs::path outputs[] = {dir_ / "none" / "out.bin", dir_};
    for (const fs::path& output : outputs) {
        SCOPED_TRACE(output.string());
        EXPECT_NE(Run("-o " + output.string() + " " + src.string()), 0);
        EXPECT_NE(err.find("as1c: " + output.string() + ": cannot write: "), std::string::npos) << err;
    }
    // Only the source and Run's two capture files may remain, so a leftover temporary file or a
    // newly created "none" folder fails here.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ok.as" || name == "out.txt" || name == "err.txt") << name;
    }
}

TEST_F(As1c, MissingInputIsNamed) {
    EXPECT_NE(Run((dir_ / "none.as").string()), 0);
    EXPECT_NE(err.find("none.as: cannot read: No such file or directory"), std::string::npos) << err;
}

TEST_F(As1c, HelpDescribesTheOptions) {
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(out.find("--swf-version"), std::string::npos) << out;
}

}  // namespace
