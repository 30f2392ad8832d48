// The listing must survive any bytes (as1c and test failures print it).
#include <gtest/gtest.h>

#include "authoring/avm1/avm1_compiler.h"

namespace {

using tolv::avm1::Disassemble;

// One damaged program and the exact listing expected for it. The bytes go straight to Disassemble,
// so offsets in the error text count from the first byte here.
struct DamagedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* listing;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedInput : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedInput, EndsTheListingWithAnError) { EXPECT_EQ(Disassemble(GetParam().bytes, 5), GetParam().listing); }

// LengthPastTheEnd claims 9 operand bytes where one remains. In BranchIntoAnAction the jump ends
// at offset 5 and adds 1, landing at 6, inside the Push that starts at 5. Unknown opcodes are
// listed and decoding goes on to End, using the length field to step over the operand of 0xA0.
INSTANTIATE_TEST_SUITE_P(
    Avm1, DamagedInput,
    testing::Values(
        DamagedCase{
            "LengthPastTheEnd", {0x07, 0x96, 0x09, 0x00, 0x00}, "Stop\n; error: truncated action at offset 1\n"},
        DamagedCase{"HeaderCutShort", {0x96, 0x01}, "; error: truncated action at offset 0\n"},
        DamagedCase{"UnterminatedString", {0x96, 0x02, 0x00, 0x00, 0x41}, "; error: malformed Push at offset 0\n"},
        DamagedCase{"UnknownPushType", {0x96, 0x01, 0x00, 0x0C}, "; error: malformed Push at offset 0\n"},
        DamagedCase{"FunctionBodyPastTheEnd",
                    {0x9B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x07},
                    "DefineFunction \"\" () {\n  ; error: body runs past the end of its block\n"},
        DamagedCase{"BranchIntoAnAction",
                    {0x99, 0x02, 0x00, 0x01, 0x00, 0x96, 0x02, 0x00, 0x05, 0x01, 0x00},
                    "Jump L1\nPush true\nEnd\n; L1 (offset 6) is not the start of an action\n"},
        DamagedCase{
            "UnknownActions", {0x01, 0xA0, 0x01, 0x00, 0xFF, 0x00}, "Unknown 0x01\nUnknown 0xA0 (1 bytes)\nEnd\n"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The same bytes are listed for two versions, so the note must depend on the version argument
// alone.
TEST(Avm1Disassembler, MarksActionsNewerThanTheVersion) {
    std::vector<std::uint8_t> bytes = {0x66, 0x00};
    EXPECT_EQ(Disassemble(bytes, 5), "StrictEquals  ; needs SWF 6\nEnd\n");
    EXPECT_EQ(Disassemble(bytes, 6), "StrictEquals\nEnd\n");
}

}  // namespace
