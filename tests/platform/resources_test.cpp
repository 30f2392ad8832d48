// Resources embedded in a module with tolv_add_resource, found by type and
// name as Win32 reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

using Win32::HMODULE;

// Looks up resources in a loaded module by type and name, compares their bytes with the fixture
// files, and checks which error a failed lookup leaves. The Resources fixture loads the module
// before each test and frees it afterwards, so pointers to resource data hold only within one
// test. Its Bytes method takes the whole path from find through load, size and lock to a copy.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(TOLV_TEST_FIXTURES) + "/" + name, std::ios::binary);
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value; a missing
    // file is reported and the reading goes on.
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result is a number in the shape of a pointer and must not be read through.
const char* IntResource(std::uintptr_t id) { return reinterpret_cast<const char*>(id); }

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = Win32::LoadLibraryA(TOLV_TEST_RESOURCES);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, hence the null check.
        if (module_ != nullptr) Win32::FreeLibrary(module_);
    }

    // The resource's bytes, or "<none>" when it is not found.
    std::string Bytes(const char* name, const char* type) {
        Win32::HRSRC found = Win32::FindResourceA(module_, name, type);
        if (found == nullptr) return "<none>";
        Win32::HGLOBAL loaded = Win32::LoadResource(module_, found);
        const Win32::DWORD size = Win32::SizeofResource(module_, found);
        const char* data = static_cast<const char*>(Win32::LockResource(loaded));
        // False is FreeResource's answer for success. The data is still read afterwards, as it
        // belongs to the module and not to this handle.
        EXPECT_EQ(Win32::FreeResource(loaded), Win32::kFalse);
        if (size == 0) return std::string();
        EXPECT_NE(data, nullptr);
        return std::string(data, size);
    }

    HMODULE module_ = nullptr;
};

TEST_F(Resources, FoundByteExactUnderEveryWin32Spelling) {
    const std::string movie = ReadFixture("gui_info.bin");
    const std::string greeting = ReadFixture("greeting.txt");
    struct Case {
        const char* name;
        const char* type;
        // A reference, so the strings must be declared before the cases and outlive them.
        const std::string& expected;
    };
    const std::string empty;
    const Case cases[] = {
        {"#3014", "GUI_INFO", movie},
        {"#03014", "GUI_INFO", movie},           // numeric ids compare by value
        {"#3014", "gui_info", movie},            // text types ignore case
        {IntResource(3014), "GUI_INFO", movie},  // an id as a small pointer
        {"Greeting", "TEXTS", greeting},
        {"GREETING", "texts", greeting},
        {"#7", "#10", empty},
        {IntResource(7), IntResource(10), empty},
    };
    for (const Case& c : cases) {
        // Ids are below 0x10000. Streaming such a name as text would read memory at address 3014
        // or 7, so "(id)" is printed instead.
        SCOPED_TRACE(testing::Message() << "name "
                                        << (reinterpret_cast<std::uintptr_t>(c.name) < 0x10000 ? "(id)" : c.name));
        EXPECT_EQ(Bytes(c.name, c.type), c.expected);
    }
}

TEST_F(Resources, DataLiesInTheMappedModule) {
    Win32::HRSRC found = Win32::FindResourceA(module_, "#3014", "GUI_INFO");
    ASSERT_NE(found, nullptr);
    const char* data = static_cast<const char*>(Win32::LockResource(Win32::LoadResource(module_, found)));
    HMODULE owner = nullptr;
    ASSERT_EQ(
        Win32::GetModuleHandleExA(
            Win32::kGetModuleHandleExFlagFromAddress | Win32::kGetModuleHandleExFlagUnchangedRefcount, data, &owner),
        Win32::kTrue);
    EXPECT_EQ(owner, module_);
}

TEST_F(Resources, MissingOnesAnswerNullWithTheReason) {
    // A known type without the name gives the name error; an unknown type gives the type error,
    // even for "#3014", a name that exists under GUI_INFO.
    struct Case {
        const char* name;
        const char* type;
        Win32::DWORD error;
    };
    const Case cases[] = {
        {"#3015", "GUI_INFO", Win32::kErrorResourceNameNotFound},
        {"Greeting", "GUI_INFO", Win32::kErrorResourceNameNotFound},
        {"#3014", "TEXTS", Win32::kErrorResourceNameNotFound},
        {"3014", "GUI_INFO", Win32::kErrorResourceNameNotFound},  // a text, not an id
        {"#3014", "GUI_INF", Win32::kErrorResourceTypeNotFound},
        {"#3014", "#3014", Win32::kErrorResourceTypeNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.type);
        Win32::SetLastError(0);
        EXPECT_EQ(Win32::FindResourceA(module_, c.name, c.type), nullptr);
        EXPECT_EQ(Win32::GetLastError(), c.error);
    }
}

// Not a TEST_F, as it needs a different module from the fixture's. Having no resources at all
// gives a third error, apart from those for a missing type or name.
TEST(ResourcesElsewhere, ModuleWithoutResourcesFindsNothing) {
    HMODULE plain = Win32::LoadLibraryA(TOLV_TEST_MODULE);
    ASSERT_NE(plain, nullptr);
    Win32::SetLastError(0);
    EXPECT_EQ(Win32::FindResourceA(plain, "#3014", "GUI_INFO"), nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::kErrorResourceDataNotFound);
    Win32::FreeLibrary(plain);
}

}  // namespace
