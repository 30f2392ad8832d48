// ActionScript 1 to AVM1 action bytes.
//
// The compiler turns a list of statements (a frame script, a button's
// on(release) body, a clip event body) into the action records of one
// DoAction / button condition / clip action block. Handlers themselves are
// attached by whoever builds the movie; this library only knows statements.
//
// Threads: every function here is pure and may be called from any thread at
// the same time; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::avm1 {

struct CompileOptions {
    int swfVersion = 5;    // 5 for the configuration movie, 8 for the player bridge
    std::string fileName;  // for error messages
};

// A fault in the source (syntax, a construct the target version lacks, a
// block too large for the format). line and column are 1-based and point at
// the offending token; what() is "file:line:col: message".
class CompileError : public std::runtime_error {
public:
    CompileError(std::string file, int line, int column, const std::string& message);

    std::string file;
    int line;
    int column;
    std::string message;  // the bare message, without the position
};

// Compiles a list of statements into AVM1 action records terminated by
// ActionEnd (0x00). The caller owns the returned bytes.
// Failure: throws CompileError; nothing partial is returned.
std::vector<std::uint8_t> Compile(std::string_view source, const CompileOptions& options);

// Human-readable disassembly of action bytes (for tests and as1c): one action
// per line, branch targets as labels, function and with bodies indented.
// Never throws on malformed input: a damaged record ends the listing with a
// line starting "; error:".
std::string Disassemble(const std::vector<std::uint8_t>& actions, int swfVersion);

}  // namespace tolv::avm1
