// build_flash_bridge: writes the player bridge movie (uncompressed SWF 8,
// one frame running bridge.as) with the configuration movie's stage, so the
// player does not change size or colour when the movie replaces it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "authoring/avm1/avm1_compiler.h"
#include "authoring/swf/swf_writer.h"

int main(int argc, char** argv) {
    CLI::App app{"Builds the player bridge movie (uncompressed SWF 8) from its script."};
    std::string script, output;
    app.add_option("--script", script, "the bridge's ActionScript file")->required()->check(CLI::ExistingFile);
    app.add_option("-o,--output", output, "movie file to write")->required();
    CLI11_PARSE(app, argc, argv);
    using namespace tolv::swf;
    try {
        std::ifstream in(script, std::ios::binary);
        std::ostringstream source;
        source << in.rdbuf();
        if (!in) throw std::runtime_error(script + ": cannot read");
        tolv::avm1::CompileOptions options;
        options.swfVersion = 8;
        options.fileName = script;
        Movie m;
        m.version = 8;
        m.frameSize = {0, Px(550), 0, Px(500)};
        m.frameRate = 12;
        m.tags = {SetBackgroundColor{RgbHex(0xA5C300)}, DoAction{tolv::avm1::Compile(source.str(), options)},
                  ShowFrame{}};
        std::string error;
        if (!WriteMovieFile(m, output, &error)) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "build_flash_bridge: %s\n", e.what());
        return 1;
    }
    return 0;
}
