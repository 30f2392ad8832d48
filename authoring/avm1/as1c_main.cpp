// as1c: compiles one ActionScript 1 file to AVM1 action bytes, for looking at
// what the movie builder will embed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "authoring/avm1/avm1_compiler.h"
#include "platform/files.h"
#include "platform/terminal_text.h"

namespace {

// The largest ActionScript source as1c reads.
constexpr TolvPlatform::Files::SizeLimit kActionScriptFile{4u * 1024 * 1024, "an ActionScript source"};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Compiles an ActionScript 1 file (a list of statements) to AVM1 action bytes.\n"
        "Without -o the disassembly is printed."};
    int version = 5;
    bool disassemble = false;
    std::string output;
    std::string input;
    app.add_option("--swf-version", version, "target SWF version (5 or later)")->default_val(5);
    app.add_flag("--disassemble,-d", disassemble, "print the disassembly (the default without -o)");
    app.add_option("-o,--output", output, "write the action bytes to this file");
    app.add_option("FILE", input, "ActionScript source file")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // What the parser refuses is quoted in part, through the one cleaner.
        std::cerr << "as1c: " << TolvPlatform::MessageLine(TolvPlatform::ExcerptArguments(e.what(), argc, argv))
                  << "\n";
        return 2;
    }

    namespace Files = TolvPlatform::Files;
    std::string source, problem;
    if (!Files::ReadRegularFile(input, kActionScriptFile, source, &problem)) {
        std::cerr << "as1c: " << TolvPlatform::MessageLine(input + ": cannot read: " + problem) << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    try {
        tolv::avm1::CompileOptions options;
        options.swfVersion = version;
        options.fileName = input;
        bytes = tolv::avm1::Compile(source, options);
    } catch (const tolv::avm1::CompileError& e) {
        std::cerr << TolvPlatform::MessageLine(e.what()) << "\n";
        return 1;
    }
    // The platform's atomic replace: a failed run never leaves a
    // half-written or emptied output behind.
    if (!output.empty() && !Files::ReplaceFileAtomically(output, bytes.data(), bytes.size(), &problem)) {
        std::cerr << "as1c: " << TolvPlatform::MessageLine(output + ": cannot write: " + problem) << "\n";
        return 1;
    }
    if (disassemble || output.empty()) {
        // Strings of the source are quoted with C0 escapes; the cleaner adds the C1 ones, line by line.
        const std::string listing = tolv::avm1::Disassemble(bytes, version);
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            std::cout << TolvPlatform::TerminalLine(listing.substr(start, end - start)) << "\n";
            start = end + 1;
        }
    }
    return 0;
}
