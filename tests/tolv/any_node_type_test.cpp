// tolv new --type and tolv show for a node type that is not Brimvale: the
// RunCounter module (built from the example's sources into a folder of its
// own) registers it.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tolv/tolv_fixture.h"

namespace TolvTesting {
namespace {

// Adds nothing to Tolv; it gives these tests a suite name of their own.
class AnyNodeType : public Tolv {};

TEST_F(AnyNodeType, NewWritesTypedEntriesThatShowListsAndRunUses) {
    const std::string node = File("count.node.json");
    // Each --entry is KEY=TYPE:VALUE. Commas split the list types alone, so "Door, left" stays one
    // text, while "a,,b" makes three with an empty one in the middle and "int-list:" makes an
    // empty list. Limit and Big sit at the ends of their ranges, the lowest 32-bit and the highest
    // 64-bit integer.
    Result made = Run({"new",       node,
                       "--type",    "RunCounter",
                       "--modules", TOLV_OTHER_MODULES,
                       "--entry",   "InstanceName=text:Door, left",
                       "--entry",   "CounterName=text:opened",
                       "--entry",   "Count=int-list:6,-1",
                       "--entry",   "Limit=int:-2147483648",
                       "--entry",   "Big=int64:9223372036854775807",
                       "--entry",   "Tags=text-list:a,,b",
                       "--entry",   "None=int-list:"});
    ASSERT_EQ(made.status, 0) << made.err;

    Result shown = Run({"show", node});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Each row is looked for by itself, so the order of the rows is not checked, but the spacing
    // between the columns is.
    for (const char* row : {"Big           int64      9223372036854775807", "Count         int-list   [6,-1]",
                            "CounterName   text       \"opened\"", "InstanceName  text       \"Door, left\"",
                            "Limit         int        -2147483648", "None          int-list   []",
                            "Tags          text-list  [\"a\",\"\",\"b\"]"}) {
        EXPECT_NE(shown.out.find(row), std::string::npos) << row << "\n" << shown.out;
    }
    Result json = Run({"show", node, "--json"});
    // The text searched for spans three lines, so it also fixes the order of the fields and their
    // indentation.
    EXPECT_NE(json.out.find("\"key\": \"Count\",\n      \"type\": \"int-list\",\n      \"value\": [6,-1]"),
              std::string::npos)
        << json.out;

    Result ran = Run({"run", node, "--modules", TOLV_OTHER_MODULES});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The name printed is the CounterName text, and 7 is one more than the first number of Count:
    // the typed entries reached the module as written.
    EXPECT_EQ(ran.out, "opened = 7\nexit: done\n");
}

TEST_F(AnyNodeType, NewRefusesWhatItCannotWrite) {
    const std::string node = File("refused.node.json");
    // Status 2 is for a command line that is wrong in itself, 1 for a well-formed one whose type
    // no module registers. 2147483648 is one above the highest int, so it gets the message about
    // the range, while 12abc is refused as a whole and not read as 12.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--type", "RunCounter", "--entry", "Count"}, 2, "expected KEY=TYPE:VALUE"},
        {{"--type", "RunCounter", "--entry", "Count=7"}, 2, "expected KEY=TYPE:VALUE"},
        {{"--type", "RunCounter", "--entry", "=text:x"}, 2, "the key is empty"},
        {{"--type", "RunCounter", "--entry", "Count=float:1.5"}, 2, "unknown type \"float\""},
        {{"--type", "RunCounter", "--entry", "Count=int:2147483648"}, 2, "from -2147483648 to 2147483647"},
        {{"--type", "RunCounter", "--entry", "Count=int:12abc"}, 2, "\"12abc\" is not an integer"},
        {{"--type", "RunCounter", "--entry", "Count=int-list:1,,2"}, 2, "\"\" is not an integer"},
        {{"--type", "RunCounter", "--entry", "Count=int64:99999999999999999999"}, 2, "is not an integer"},
        {{"--type", "RunCounter", "--name", "N"}, 2, "--name and --pair belong to Brimvale nodes"},
        {{"--type", "Run/Counter", "--entry", "a=int:1"}, 2, "a type holds no '/'"},
        {{"--entry", "a=int:1", "--name", "N"}, 2, "--entry needs --type"},
        {{}, 2, "--name is required"},
        {{"--type", "NoSuchType", "--entry", "a=int:1"}, 1, "no module registers the node type \"NoSuchType\""},
    };
    for (const auto& c : cases) {
        // All cases can share one path because none may create the file, which is checked after
        // each run.
        std::vector<std::string> args = {"new", node, "--modules", TOLV_OTHER_MODULES};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(node)) << c.message;
    }
}

}  // namespace
}  // namespace TolvTesting
