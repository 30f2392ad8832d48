// The yardstick of scale_bench's `tolv run` and `tolv show` timings: a whole
// process that reads a node file, parses it with simdjson and prints the
// same lines, as fast as the machine goes.
//
//   simdjson_yardstick run FILE    "name = value" per pair, then "exit: done"
//   simdjson_yardstick show FILE   the table of `tolv show`
//
// The pairs are those of the Brimvale keys, all literal (the files the
// benchmark writes). Exit status 1 when the file cannot be read or parsed.
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using simdjson::dom::element;

constexpr const char* kPrefix = "/WorkNodes/Brimvale/";

bool Texts(element entries, const std::string& key, std::vector<std::string_view>& out) {
    simdjson::dom::array list;
    if (entries[kPrefix + key]["value"].get(list) != simdjson::SUCCESS) return false;
    for (element item : list) {
        std::string_view text;
        if (item.get(text) != simdjson::SUCCESS) return false;
        out.push_back(text);
    }
    return true;
}

void Put(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: simdjson_yardstick run|show FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    simdjson::padded_string text;
    if (simdjson::padded_string::load(argv[2]).get(text) != simdjson::SUCCESS) return 1;
    simdjson::dom::parser parser;
    element document;
    if (parser.parse(text).get(document) != simdjson::SUCCESS) return 1;
    element entries;
    if (document["entries"].get(entries) != simdjson::SUCCESS) return 1;
    std::vector<std::string_view> names, values;
    if (!Texts(entries, "FlashVariable", names) || !Texts(entries, "Value", values)) return 1;
    std::string_view instance;
    if (entries[std::string(kPrefix) + "InstanceName"]["value"].get(instance) != simdjson::SUCCESS) return 1;

    std::string line;
    if (mode == "run") {
        for (std::size_t i = 0; i < names.size(); ++i) {
            line.assign(names[i]);
            line += " = ";
            line += values.empty() ? std::string_view() : values[std::min(i, values.size() - 1)];
            line += '\n';
            Put(line);
        }
        Put("exit: done\n");
        return 0;
    }
    std::printf("File:      %s\nNode type: Brimvale\nInstance:  %.*s\n", argv[2], static_cast<int>(instance.size()),
                instance.data());
    std::size_t width = 4;
    for (std::string_view name : names) width = std::max(width, name.size());
    std::printf("\n  %3s  %-*s  %s\n", "#", static_cast<int>(width), "Name", "Value");
    for (std::size_t i = 0; i < names.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "  %3zu  ", i + 1);
        line.assign(number);
        line += names[i];
        line.append(width - names[i].size(), ' ');
        line += "  ";
        line += values.empty() ? std::string_view() : values[std::min(i, values.size() - 1)];
        line += '\n';
        Put(line);
    }
    std::printf("\n'@' marks a key looked up in the global dictionary.\n");
    return 0;
}
