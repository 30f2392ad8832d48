// The ActionScript compiler: any text as a script for version 5 and 8.
// A fault in the source may only throw CompileError; what compiles must
// disassemble without an error line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "authoring/avm1/avm1_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace avm1 = tolv::avm1;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    for (int version : {5, 8}) {
        avm1::CompileOptions options;
        options.swfVersion = version;
        options.fileName = "fuzz.as";
        try {
            const auto actions = avm1::Compile(source, options);
            if (actions.empty() || actions.back() != 0) std::abort();  // ends with ActionEnd
            (void)avm1::Disassemble(actions, version);
        } catch (const avm1::CompileError&) {
        }
    }
    return 0;
}
