// The movie's script sections: each compiles alone, messages keep the
// file's own line numbers, and naming mistakes are caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "resources/config_movie/script_library.h"
#include "tests/support/temp_folder.h"

namespace tolv::config_movie {
namespace {

namespace fs = std::filesystem;

// The script files have to be written before a ScriptLibrary is made, because its constructor
// already reads the folder: a repeated section name throws there, before any Compile.
class ScriptFolder : public ::testing::Test {
protected:
    void Write(const std::string& name, const std::string& text) {
        TolvTesting::WriteFile((dir_ / name).string(), text);
    }
    TolvTesting::TempFolder folder_;
    // Stays below folder_: members are initialised in the order they are declared, and this one
    // calls folder_.Path().
    const fs::path& dir_ = folder_.Path();
};

TEST_F(ScriptFolder, SectionsCompileAloneAndUnusedOnesAreListed) {
    Write("a.as", "// header\n//@ one\nstop();\n//@ two\nplay();\n//@ three\nx = 1;\n");
    Write("notes.txt", "//@ ignored\n");
    ScriptLibrary lib(dir_.string(), 5);
    // stop() and play() are one action each, then ActionEnd.
    EXPECT_EQ(lib.Compile("a", "one"), (tolv::swf::Bytes{0x07, 0x00}));
    EXPECT_EQ(lib.Compile("a", "two"), (tolv::swf::Bytes{0x06, 0x00}));
    // Asked after both Compile calls, which take "one" and "two" off the list. Names come back as
    // file/section, without the .as.
    EXPECT_EQ(lib.Unused(), std::vector<std::string>{"a/three"});
    // notes.txt has a section marker too, but its extension keeps it out.
    EXPECT_EQ(lib.Files().size(), 1u);
}

TEST_F(ScriptFolder, CompileErrorsCarryTheFileLine) {
    Write("b.as", "//@ good\nstop();\n//@ bad\nstop();\n\nif (x {\n");
    ScriptLibrary lib(dir_.string(), 5);
    try {
        lib.Compile("b", "bad");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("b.as:6:"), std::string::npos) << what;
        EXPECT_NE(what.find("\"bad\""), std::string::npos) << what;
    }
}

TEST_F(ScriptFolder, NamingMistakesAreErrors) {
    Write("c.as", "//@ twice\nstop();\n//@ twice\nplay();\n");
    EXPECT_THROW(ScriptLibrary(dir_.string(), 5), std::runtime_error);
    // With c.as still there, the next constructor would throw for the repeated name again.
    fs::remove(dir_ / "c.as");
    Write("d.as", "//@ only\nstop();\n");
    ScriptLibrary lib(dir_.string(), 5);
    EXPECT_THROW(lib.Compile("d", "other"), std::runtime_error);
    EXPECT_THROW(lib.Compile("e", "only"), std::runtime_error);
    EXPECT_THROW(ScriptLibrary((dir_ / "missing").string(), 5), std::runtime_error);
}

}  // namespace
}  // namespace tolv::config_movie
