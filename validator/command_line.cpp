#include "validator/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>

#include "identity/brimvale_identity.h"
#include "platform/terminal_text.h"

namespace TolvCommandLine {

namespace {

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbours ("rnu" is one from "run"), each counting one.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string Lowered(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// " new, show, ..." : the listed commands (hidden ones have no group).
std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); })) {
        list += (list.empty() ? " " : ", ") + sub->get_name();
    }
    return list;
}

// The arguments of the parse under way and of the run after it, for their
// messages (main's thread sets them).
int g_argc = 0;
char** g_argv = nullptr;

std::string Message(const CLI::App* app, const CLI::Error& e) {
    std::string raw = TolvPlatform::ExcerptArguments(e.what(), g_argc, g_argv);
    while (!raw.empty() && raw.back() == '\n') raw.pop_back();
    // The parser quotes the words it refuses: through the one cleaner.
    std::string text = Lowered(TolvPlatform::MessageLine(raw));
    if (text == "a subcommand is required") text = "a command is required:" + CommandList(*app);
    std::string where = "tolv help";
    // The subcommand the error is in, for a hint that shows its options.
    for (const CLI::App* sub : app->get_subcommands()) where += " " + sub->get_name();
    return "tolv: " + text + "\ntolv: see '" + where + "'\n";
}

CLI::App* FindCommand(CLI::App& app, const std::string& name) {
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>())) {
        if (sub->check_name(name)) return sub;
    }
    return nullptr;
}

bool IsOptionWord(const char* word) { return word[0] == '-' && word[1] != '\0'; }

// A message of several lines, each through the one cleaner (the words a
// user typed are quoted in them).
std::string CleanLines(const std::string& message) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        out += TolvPlatform::MessageLine(message.substr(start, end - start));
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

int Report(const std::string& message) {
    std::fprintf(stderr, "tolv: %s\n", CleanLines(message).c_str());
    return 2;
}

// The subcommand word of argv (the first word that is no option or an
// option's value), or nullptr.
const char* CommandWord(int argc, char** argv, const std::vector<std::string>& valueOptions, int* index) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return i + 1 < argc ? argv[*index = i + 1] : nullptr;
        if (!IsOptionWord(argv[i])) {
            *index = i;
            return argv[i];
        }
        if (std::find(valueOptions.begin(), valueOptions.end(), word) != valueOptions.end()) ++i;
    }
    return nullptr;
}

int UnknownCommand(CLI::App& app, const std::string& word, int index) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>())) {
        if (!sub->get_group().empty()) names.push_back(sub->get_name());
    }
    // A top-level flag written as a word ("tolv version") is meant too.
    std::vector<std::string> flags;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) flags.push_back(name);
    }
    std::string message = TolvPlatform::Excerpt(word, "argument " + std::to_string(index)) + " is not a tolv command";
    std::string nearest = Nearest(word, names);
    if (nearest.empty() && std::find(flags.begin(), flags.end(), word) != flags.end()) nearest = "--" + word;
    if (!nearest.empty()) message += "; did you mean '" + nearest + "'?";
    message += "\ntolv: the commands are" + CommandList(app) + " ('tolv help COMMAND' tells more)";
    return Report(message);
}

}  // namespace

const char* Version() { return Brimvale::Identity::kVersion; }

void Prepare(CLI::App& app) {
    app.set_version_flag("-V,--version", std::string("tolv ") + Version(), "Print tolv's version and exit");
    app.failure_message(Message);
    // The words the rest of tolv uses.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
}

CLI::App* AddHelp(CLI::App& app) {
    CLI::App* help = app.add_subcommand("help", "Show the commands, or the options of one: help [COMMAND]");
    help->group("Commands");
    help->add_option("COMMAND", "The command to describe");
    help->footer("Exit status:\n  0  the help was shown\n  1  it could not be written\n  2  no such command");
    return help;
}

std::string Nearest(const std::string& word, const std::vector<std::string>& names) {
    // Near: a slip of one or two letters, never most of the word.
    const std::size_t limit = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 2));
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& name : names) {
        // Lengths further apart than the limit are never near; a huge word
        // costs nothing then (the distance takes length times length).
        if (std::max(word.size(), name.size()) - std::min(word.size(), name.size()) > limit) continue;
        const std::size_t d = Distance(word, name);
        if (best.empty() || d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    if (best.empty() || bestDistance > limit) return "";
    return best;
}

int Parse(CLI::App& app, CLI::App* help, int argc, char** argv, const std::vector<std::string>& valueOptions) {
    g_argc = argc;
    g_argv = argv;
    int index = 0;
    const char* word = CommandWord(argc, argv, valueOptions, &index);
    if (word != nullptr && FindCommand(app, word) == nullptr) return UnknownCommand(app, word, index);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    if (help == nullptr || !help->parsed()) return -1;
    std::string topic;
    if (help->count("COMMAND") > 0) topic = help->get_option("COMMAND")->as<std::string>();
    CLI::App* sub = topic.empty() ? nullptr : FindCommand(app, topic);
    if (!topic.empty() && sub == nullptr) {
        int at = index + 1;
        while (at + 1 < argc && argv[at] != topic) ++at;
        return UnknownCommand(app, topic, at);
    }
    // Forget the parse: help of a parsed app describes its parsed command,
    // here the help command itself.
    app.clear();
    std::string text = sub == nullptr ? app.help() : sub->help(app.get_name());
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::cout << text;
    return 0;
}

std::string ArgumentsExcerpted(const std::string& text) {
    return TolvPlatform::ExcerptArguments(text, g_argc, g_argv, TolvPlatform::kArgumentBytes);
}

std::string MessageText(const std::string& message) { return TolvPlatform::MessageLine(ArgumentsExcerpted(message)); }

int Finish(int status) {
    // std::cout shares stdout's buffer: the first flush meets the error.
    errno = 0;
    std::cout.flush();
    const bool coutFailed = std::cout.fail();
    const bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || coutFailed;
    const int outError = errno;
    if (outFailed) {
        std::fprintf(stderr, "tolv: cannot write the output%s%s\n", outError != 0 ? ": " : "",
                     outError != 0 ? std::strerror(outError) : "");
    }
    const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
    if ((outFailed || errFailed) && status == 0) return 1;
    return status;
}

}  // namespace TolvCommandLine
