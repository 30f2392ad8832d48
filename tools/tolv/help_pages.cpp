/*
 * Walks the CLI11 command and option objects of an app and renders them as troff pages or shell
 * completion scripts. The two public printers choose a generator, which builds the whole text in a
 * string before anything goes to stdout. The generators share the same small filters, so a command
 * or named option without a group drops out of pages and scripts alike. Text passes through an
 * escaper that fits its target: Roff for pages, Plain and Quoted for scripts. No state is kept
 * here, so the app must be fully defined before a printer is called.
 */
#include "tools/tolv/help_pages.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "validator/command_line.h"

namespace Tolv {

namespace {

using Options = std::vector<const CLI::Option*>;
using Commands = std::vector<const CLI::App*>;

// The listed commands (hidden ones have no group), in table order.
Commands Listed(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

// Searches the listed commands by exact name, so a hidden command gives nullptr just like an
// unknown one.
const CLI::App* Find(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : Listed(app)) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// An option with a short or long name counts here even if it also has a positional name;
// Positionals takes the rest, so no option is in both lists.
Options Named(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return o->nonpositional() && !o->get_group().empty(); });
}

Options Positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

// CLI11 gives a flag an empty type name, so this is false for --verbose and true for --log.
bool TakesValue(const CLI::Option& option) { return !option.get_type_name().empty(); }

// "-v, --verbose" / "--log TEXT"
std::string Spelling(const CLI::Option& option) {
    std::string text;
    // An empty text means no name is written yet, which picks the bare dash over the comma: v and
    // verbose make "-v", then "-v, --verbose".
    for (const std::string& s : option.get_snames()) text += (text.empty() ? "-" : ", -") + s;
    for (const std::string& l : option.get_lnames()) text += (text.empty() ? "--" : ", --") + l;
    if (TakesValue(option)) text += " " + option.get_type_name();
    return text;
}

// Text for troff: a backslash and a leading dot or quote are escaped, so a
// help text can never turn into a request.
std::string Roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // troff takes a dot or quote in the first column as a control character; the zero-width \&
        // in front moves it off that column, so ".x" becomes "\&.x".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare '-' may be set as a typographic hyphen; \- stays a minus that can be searched
            // for and copied.
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// A required FILE and an optional, repeatable PAIR give "[OPTIONS] FILE [PAIR...]" after the
// prefix.
std::string Usage(const CLI::App& sub, const std::string& prefix) {
    std::string usage = prefix + " [OPTIONS]";
    for (const CLI::Option* p : Positionals(sub)) {
        std::string name = p->get_name();
        if (p->get_items_expected_max() > 1) name += "...";
        usage += p->get_required() ? " " + name : " [" + name + "]";
    }
    return usage;
}

void OptionList(std::string& page, const Options& options) {
    for (const CLI::Option* o : options) {
        // .TP takes the next line as the tag and the text after it as the indented body, so the
        // line breaks are syntax. The font escapes stay outside Roff, which would turn them into
        // visible text.
        page += ".TP\n\\fB" + Roff(Spelling(*o)) + "\\fR\n" + Roff(o->get_description()) + "\n";
    }
}

// A null sub selects the page of tolv itself; otherwise the page is made from sub alone and app is
// not consulted.
std::string Page(const CLI::App& app, const CLI::App* sub) {
    const std::string title = sub == nullptr ? "tolv" : "tolv-" + sub->get_name();
    std::string upper;
    // Plain ASCII arithmetic keeps the locale out of it: 't' becomes 'T', while '-' passes
    // unchanged.
    for (char c : title) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The empty third argument holds the place of the date, so that the version still lands in the
    // fourth.
    std::string page = ".TH " + upper + " 1 \"\" \"tolv " + TolvCommandLine::Version() + "\" \"User Commands\"\n";
    page += ".SH NAME\n" + Roff(title) + " \\- ";
    if (sub == nullptr) {
        page += Roff("run, inspect and write workflow node files with the reference host") + "\n";
        page += ".SH SYNOPSIS\n\\fBtolv\\fR [OPTIONS] COMMAND [COMMAND OPTIONS]\n";
        page += ".SH COMMANDS\n";
        for (const CLI::App* c : Listed(app)) {
            page += ".TP\n\\fB" + Roff(c->get_name()) + "\\fR\n" + Roff(c->get_description()) + "\n";
        }
        page += ".SH OPTIONS\n";
        OptionList(page, Named(app));
        // No-fill mode keeps the footer's own line breaks; troff would otherwise run its lines
        // together into a paragraph.
        page += ".SH NOTES\n.nf\n" + Roff(app.get_footer()) + "\n.fi\n";
        page += ".SH SEE ALSO\n";
        std::string seeAlso;
        for (const CLI::App* c : Listed(app)) {
            // PrintManPage refuses "help", so a reference to that page would lead nowhere.
            if (c->get_name() == "help") continue;
            seeAlso += (seeAlso.empty() ? "" : ",\n") + std::string("\\fBtolv\\-") + Roff(c->get_name()) + "\\fR(1)";
        }
        return page + seeAlso + "\n";
    }
    page += Roff(sub->get_description()) + "\n";
    page += ".SH SYNOPSIS\n" + Roff(Usage(*sub, "tolv " + sub->get_name())) + "\n";
    // The footer ends with the exit statuses; it reads as it does in --help.
    page += ".SH DESCRIPTION\n.nf\n" + Roff(sub->get_footer()) + "\n.fi\n";
    const Options positionals = Positionals(*sub);
    if (!positionals.empty()) {
        page += ".SH ARGUMENTS\n";
        for (const CLI::Option* p : positionals) {
            page += ".TP\n\\fB" + Roff(p->get_name()) + "\\fR\n" + Roff(p->get_description()) + "\n";
        }
    }
    page += ".SH OPTIONS\n";
    OptionList(page, Named(*sub));
    // Named(*sub) holds just the command's own options, so the global ones are named here by hand;
    // this sentence has to follow a change to them.
    page +=
        ".PP\nThe options of \\fBtolv\\fR(1) (\\fB\\-\\-log\\fR, \\fB\\-\\-verbose\\fR, \\fB\\-\\-progress\\fR) "
        "are accepted before or after the command name.\n";
    return page + ".SH SEE ALSO\n\\fBtolv\\fR(1)\n";
}

// Words for a shell's single-quoted string.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside a shell's single quotes, so a quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each word brings its own leading blank, so results can be joined, also with those of
// CommandWords, without a separator.
std::string Words(const Options& options) {
    std::string words;
    for (const CLI::Option* o : options) {
        for (const std::string& s : o->get_snames()) words += " -" + s;
        for (const std::string& l : o->get_lnames()) words += " --" + l;
    }
    return words;
}

std::string CommandWords(const CLI::App& app) {
    std::string words;
    for (const CLI::App* c : Listed(app)) words += " " + c->get_name();
    return words;
}

// Joins long names into a bash case pattern, such as "--log|--progress". At least one option must
// take a value, since bash rejects an empty pattern.
std::string ValueOptionsPattern(const CLI::App& app) {
    std::string pattern;
    for (const CLI::Option* o : Named(app)) {
        if (!TakesValue(*o)) continue;
        for (const std::string& l : o->get_lnames()) pattern += (pattern.empty() ? "--" : "|--") + l;
    }
    return pattern;
}

// The script works in two steps: it scans the words before the cursor for the command, then offers
// the words that belong to that command.
std::string Bash(const CLI::App& app) {
    std::string s = "# bash completion for tolv\n_tolv() {\n";
    s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
    s += "    for ((i = 1; i < COMP_CWORD; i++)); do\n        case ${COMP_WORDS[i]} in\n";
    // The extra i++ steps over an option's value. In "tolv --log x help", i goes from 1 to 3, so
    // help is found; without it x would be taken for the command.
    s += "            " + ValueOptionsPattern(app) + ") ((i++)) ;;\n";
    s += "            -*) ;;\n            *) command=${COMP_WORDS[i]}; break ;;\n        esac\n    done\n";
    s +=
        "    case $prev in\n        --progress) COMPREPLY=($(compgen -W 'auto always never' -- \"$cur\")); return ;;\n";
    s += "    esac\n    local words\n    case $command in\n";
    s += "        '') words=" + Quoted(Words(Named(app)) + CommandWords(app)) + " ;;\n";
    for (const CLI::App* c : Listed(app)) {
        std::string words = Words(Named(*c));
        if (c->get_name() == "help") words += CommandWords(app);
        s += "        " + c->get_name() + ") words=" + Quoted(words) + " ;;\n";
    }
    s += "    esac\n";
    // In the remaining case no reply is set, and "-o default" below makes bash complete file
    // names.
    s += "    if [[ $cur == -* || -z $command || $command == help ]]; then\n";
    s += "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n    fi\n}\n";
    s += "complete -o default -F _tolv tolv\n";
    return s;
}

// An option's description for zsh's [...] and fish's -d: one line, no
// brackets or quotes to close.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']') c = c == '[' ? '(' : ')';
        if (c == '\n') c = ' ';
        // A colon separates the fields of a zsh spec, so it is dropped with quotes and
        // backslashes: "[a]: it's" becomes "(a) its".
        if (c == '\'' || c == ':' || c == '\\') continue;
        out += c;
    }
    return out;
}

// Every spec begins with a line continuation, so the result can be appended directly to an
// _arguments call.
std::string ZshSpecs(const Options& options) {
    std::string s;
    for (const CLI::Option* o : options) {
        std::vector<std::string> names;
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : names) {
            s += " \\\n        '" + n + "[" + Plain(o->get_description()) + "]";
            if (TakesValue(*o)) s += n == "--progress" ? ":when:(auto always never)" : ":value:_files";
            s += "'";
        }
    }
    return s;
}

std::string Zsh(const CLI::App& app) {
    std::string s = "#compdef tolv\n# zsh completion for tolv\n_tolv() {\n    local -a commands\n    commands=(\n";
    for (const CLI::App* c : Listed(app)) {
        s += "        '" + c->get_name() + ":" + Plain(c->get_description()) + "'\n";
    }
    s += "    )\n    local curcontext=$curcontext state line\n";
    // The two "->" actions set state, which the case below reads. The double colon in '*::'
    // narrows the words to those from the command on, so the nested _arguments calls see the
    // command's own line.
    s +=
        "    _arguments -C" + ZshSpecs(Named(app)) + " \\\n        '1:command:->command' \\\n        '*::arg:->args'\n";
    s += "    case $state in\n        command) _describe 'tolv command' commands ;;\n";
    s += "        args)\n            case $line[1] in\n";
    for (const CLI::App* c : Listed(app)) {
        if (c->get_name() == "help") {
            s += "                help) _describe 'tolv command' commands ;;\n";
            continue;
        }
        // The global options are repeated for each command because they may also follow its name.
        s += "                " + c->get_name() + ") _arguments" + ZshSpecs(Named(*c)) + ZshSpecs(Named(app)) +
             " \\\n                    '*:file:_files' ;;\n";
    }
    s += "            esac ;;\n    esac\n}\n_tolv \"$@\"\n";
    return s;
}

std::string FishOptions(const Options& options, const std::string& condition) {
    std::string s;
    for (const CLI::Option* o : options) {
        s += "complete -c tolv -n " + Quoted(condition);
        for (const std::string& n : o->get_snames()) s += " -s " + n;
        for (const std::string& n : o->get_lnames()) s += " -l " + n;
        // -x requires a value and shuts out file names, leaving the three modes; -r -F requires
        // one and offers files.
        if (TakesValue(*o))
            s += o->get_lnames().size() == 1 && o->get_lnames()[0] == "progress" ? " -x -a 'auto always never'"
                                                                                 : " -r -F";
        s += " -d " + Quoted(Plain(o->get_description())) + "\n";
    }
    return s;
}

std::string Fish(const CLI::App& app) {
    std::string s = "# fish completion for tolv\n";
    // The condition "true" offers the global options at any position, before and after a command
    // name.
    s += FishOptions(Named(app), "true");
    for (const CLI::App* c : Listed(app)) {
        s += "complete -c tolv -f -n __fish_use_subcommand -a " + c->get_name() + " -d " +
             Quoted(Plain(c->get_description())) + "\n";
    }
    // substr(1) cuts the leading blank of CommandWords; it would throw on an empty list, so at
    // least one command must be listed.
    std::string names = CommandWords(app).substr(1);
    s += "complete -c tolv -f -n '__fish_seen_subcommand_from help' -a " + Quoted(names) + "\n";
    for (const CLI::App* c : Listed(app)) {
        if (c->get_name() == "help") continue;
        s += FishOptions(Named(*c), "__fish_seen_subcommand_from " + c->get_name());
    }
    return s;
}

}  // namespace

bool PrintManPage(const CLI::App& app, const std::string& name) {
    const CLI::App* sub = nullptr;
    if (name != "tolv") {
        sub = Find(app, name);
        if (sub == nullptr || name == "help") return false;
    }
    std::fputs(Page(app, sub).c_str(), stdout);
    return true;
}

bool PrintCompletion(const CLI::App& app, const std::string& shell) {
    std::string text;
    if (shell == "bash") {
        text = Bash(app);
    } else if (shell == "zsh") {
        text = Zsh(app);
    } else if (shell == "fish") {
        text = Fish(app);
    } else if (shell == "names") {
        for (const CLI::App* c : Listed(app)) {
            // Leaving out help makes each printed name one that PrintManPage accepts.
            if (c->get_name() != "help") text += c->get_name() + "\n";
        }
    } else {
        return false;
    }
    std::fputs(text.c_str(), stdout);
    return true;
}

}  // namespace Tolv
