// as1c: compiles one ActionScript 1 file to AVM1 action bytes, for looking at
// what the movie builder will embed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "authoring/avm1/avm1_compiler.h"
#include "platform/files.h"

namespace {

// The largest ActionScript source as1c reads.
constexpr TolvPlatform::Files::SizeLimit kActionScriptFile{4u * 1024 * 1024, "an ActionScript source"};

bool ReadFile(const std::string& path, std::string& out, std::string& error) {
    std::string problem;
    if (!TolvPlatform::Files::ReadRegularFile(path, kActionScriptFile, out, &problem)) {
        error = path + ": cannot read: " + problem;
        return false;
    }
    return true;
}

// Writes next to the destination and renames, so a failed run never leaves
// a half-written or emptied output behind.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = temp + ": cannot open for writing";
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            error = temp + ": write failed";
            std::remove(temp.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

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
    CLI11_PARSE(app, argc, argv);

    std::string source;
    std::string error;
    if (!ReadFile(input, source, error)) {
        std::cerr << "as1c: " << error << "\n";
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    try {
        tolv::avm1::CompileOptions options;
        options.swfVersion = version;
        options.fileName = input;
        bytes = tolv::avm1::Compile(source, options);
    } catch (const tolv::avm1::CompileError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!output.empty() && !WriteFileAtomically(output, bytes, error)) {
        std::cerr << "as1c: " << error << "\n";
        return 1;
    }
    if (disassemble || output.empty()) std::cout << tolv::avm1::Disassemble(bytes, version);
    return 0;
}
