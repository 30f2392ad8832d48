// tolv configure's --script steps: the coordinate form passes as written,
// steps that name the movie's elements become the player's own steps, and
// what cannot be played is refused with the step's number.
#include "tools/tolv/script_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty steps list is what marks a row as refused, so a script that is accepted but yields no
// steps cannot be written as a row here.
struct StepsCase {
    const char* what;
    const char* script;
    std::vector<std::string> steps;  // empty: refused
    // Searched for within the message, so the start of a long reason is enough. Accepted rows
    // leave it "" and never have it checked.
    const char* error;               // part of the reason when refused
};

// Steps are compared as text, so key order counts: {"op":"key","name":"Tab"} is expected back as
// {"name":"Tab","op":"key"}, its keys sorted. The coordinates of named steps are the elements'
// points in the movie, so moving an element there means changing the numbers here.
TEST(ScriptSteps, NamedAndCoordinateStepsBecomeThePlayersSteps) {
    const StepsCase cases[] = {
        {"coordinates as written",
         R"([{"op":"click","x":207,"y":459},{"op":"key","name":"Tab"}])",
         {R"({"op":"click","x":207,"y":459})", R"({"name":"Tab","op":"key"})"},
         ""},
        {"a named click", R"([{"click":"Add"}])", {R"({"op":"click","x":189,"y":352})"}, ""},
        {"any case, spaces ignored",
         R"([{"click":"flashvariable"},{"click":"SCROLL  down"}])",
         {R"({"op":"click","x":243,"y":289})", R"({"op":"click","x":528,"y":419})"},
         ""},
        {"typing into a named field: its click, then the text",
         R"([{"type":{"field":"Value","text":"añb漢😀"}}])",
         {R"({"op":"click","x":243,"y":321})", R"({"op":"type","text":"añb漢😀"})"},
         ""},
        {"a named drag",
         R"([{"drag":{"from":"Row 3","to":"Trash"}}])",
         {R"({"from":[438,286],"op":"drag","to":[513,457]})"},
         ""},
        {"an unknown element",
         R"([{"click":"Add"},{"click":"Launch"}])",
         {},
         "step 2: the movie has no element \"Launch\" (tolv configure --list-elements names them)"},
        {"a name that is no text", R"([{"click":7}])", {}, "step 1: an element is named by a text"},
        {"type without its text", R"([{"type":{"field":"Value"}}])", {}, "step 1: \"type\" takes"},
        {"drag without its end", R"([{"drag":{"from":"Row 1"}}])", {}, "step 1: \"drag\" takes"},
        {"two named actions in one step",
         R"([{"click":"Add","type":{"field":"Value","text":"x"}}])",
         {},
         "step 1: a named step has one of"},
        {"neither op nor name", R"([{"press":"Add"}])", {}, "step 1: not an object with an \"op\" or a named step"},
        {"not an object", R"([3])", {}, "step 1 is not an object"},
        {"not a list", R"({"click":"Add"})", {}, "a script is a JSON array"},
    };
    for (const StepsCase& c : cases) {
        // Stands for a step collected earlier. An accepted script must add behind it, and a
        // refused one must leave the list as it was, even when its first step was good, as with
        // "Add" followed by "Launch".
        std::vector<std::string> steps{"kept"};
        std::string error;
        const bool parsed = Tolv::ParseScriptSteps(c.script, steps, &error);
        if (c.steps.empty()) {
            EXPECT_FALSE(parsed) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            EXPECT_EQ(steps, std::vector<std::string>{"kept"}) << c.what << ": steps changed on a refusal";
            continue;
        }
        // Ends the whole test, not just this row, so the rows after it are not tried.
        ASSERT_TRUE(parsed) << c.what << ": " << error;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(steps, expected) << c.what;
    }
}

TEST(ScriptSteps, EveryElementHasItsOwnNameAndAPointOnTheStage) {
    // Held by reference, since the check below compares addresses within this very table; a copy
    // would fail for each element.
    const auto& elements = Tolv::MovieElements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_GE(elements[i].x, 0);
        // The stage is 550 by 500 with both far edges excluded, so the last valid point is 549,
        // 499.
        EXPECT_LT(elements[i].x, 550) << elements[i].name;
        EXPECT_GE(elements[i].y, 0);
        EXPECT_LT(elements[i].y, 500) << elements[i].name;
        // Two elements sharing a name would get the same answer from the lookup, and the address
        // could match only one of them.
        EXPECT_EQ(Tolv::FindMovieElement(elements[i].name), &elements[i]) << elements[i].name << " is not unique";
    }
}

}  // namespace
