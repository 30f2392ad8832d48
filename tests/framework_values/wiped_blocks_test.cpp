// A text a String or a list let go of is gone from the process: every
// block given back to the heap, or left behind by growth, is wiped, and a
// shorter text leaves nothing of a longer one past its terminator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/text_string.h"
#include "framework/value_arrays.h"
#include "tests/support/process_memory.h"

namespace {

using TolvWorkFlow::String;
using TolvWorkFlow::StringArray;

const std::string kLong(300, 'L');  // longer than any block the probe's String has

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

using TolvTesting::FlipInPlace;
using TolvTesting::InMemory;
using TolvTesting::Probe;

// A String holding the probe's plain text, which exists nowhere else. It
// follows other text: the heap writes its own links over the first bytes
// of a freed block, which would hide an unwiped probe placed there.
void HoldProbe(String& s, const Probe& probe) {
    const std::string lead(32, 'p');
    s = (lead + probe.flipped).c_str();
    FlipInPlace(s.text + lead.size(), probe.flipped.size());
}

TEST(WipedBlocks, NoTextOutlivesTheStringOrListThatLetItGo) {
    const Probe probe{"Wbmtd,Qsnad,s6I`9qX1"};
    ASSERT_FALSE(InMemory(probe)) << "the probe is in memory before the test holds it";
    struct Case {
        const char* name;
        // Puts the probe into what it makes (hold), checks it is there
        // (held), lets it go and checks it is gone (gone), while what it
        // made is still alive if it is kept.
        std::function<void(const std::function<void(String&)>& hold, const std::function<void()>& held,
                           const std::function<void()>& gone)>
            run;
    } cases[] = {
        {"a String destroyed",
         [](auto& hold, auto& held, auto& gone) {
             auto s = std::make_unique<String>();
             hold(*s);
             held();
             s.reset();
             gone();
         }},
        {"a String grown by a longer assignment",
         [](auto& hold, auto& held, auto& gone) {
             String s;
             hold(s);
             held();
             s = kLong.c_str();
             gone();
         }},
        {"a String grown by Format",
         [](auto& hold, auto& held, auto& gone) {
             String s;
             hold(s);
             held();
             s.Format("%s", kLong.c_str());
             gone();
         }},
        {"a shorter text assigned",
         [](auto& hold, auto& held, auto& gone) {
             String s;
             hold(s);
             held();
             s = "x";
             gone();
         }},
        {"a shorter String assigned",
         [](auto& hold, auto& held, auto& gone) {
             String s, shorter("x");
             hold(s);
             held();
             s = shorter;
             gone();
         }},
        {"a shorter text formatted",
         [](auto& hold, auto& held, auto& gone) {
             String s;
             hold(s);
             held();
             s.Format("%d", 7);
             gone();
         }},
        {"a String formatted from its own text",
         [](auto& hold, auto& held, auto& gone) {
             String s;
             hold(s);
             held();
             s.Format(s.text);  // the format's private copy holds the probe too
             s = nullptr;
             gone();
         }},
        {"a list grown (each element's text moves to a new block)",
         [](auto& hold, auto& held, auto& gone) {
             StringArray list(1, 1);
             list.Append(String("first"));
             hold(list.items[0]);
             held();
             list.Append(String("second"));
             list.items[0] = nullptr;  // the carried copy; the old block is what is checked
             gone();
         }},
        {"a list destroyed",
         [](auto& hold, auto& held, auto& gone) {
             auto list = std::make_unique<StringArray>(10, 30);
             list->Append(String("first"));
             hold(list->items[0]);
             held();
             list.reset();
             gone();
         }},
        {"a concatenation destroyed",
         [](auto& hold, auto& held, auto& gone) {
             String left, right(kLong.c_str());
             hold(left);
             {
                 String joined = left + right;
                 left = nullptr;
                 held();
             }
             gone();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run([&](String& s) { HoldProbe(s, probe); },
              [&] { ASSERT_TRUE(InMemory(probe)) << "the held probe is not found: the search finds nothing"; },
              [&] { EXPECT_FALSE(InMemory(probe)); });
    }
}

#endif

// What the wipe must not change: the text after growth and the rules of
// the block's size, wherever the source lies.
TEST(WipedBlocks, GrowthKeepsTheTextAndTheSizeRules) {
    String s("abc");
    s = kLong.c_str();
    EXPECT_EQ(s.capacity, 401);
    EXPECT_STREQ(s.text, kLong.c_str());
    s = s.text + 290;  // a source inside the block, which then fits
    EXPECT_STREQ(s.text, "LLLLLLLLLL");
    EXPECT_EQ(s.capacity, 401);
    for (int i = s.length + 1; i < s.capacity; ++i) ASSERT_EQ(s.text[i], 0) << "byte " << i;

    String f;
    f.Format("%s", kLong.c_str());
    EXPECT_EQ(f.capacity, 410);
    EXPECT_STREQ(f.text, kLong.c_str());
}

}  // namespace
