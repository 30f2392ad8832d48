// tolv show: the instance name and the pairs of a Brimvale node file, as a
// table; for a node of any other type, its entries with their types.
#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "tools/tolv/host_session.h"
#include "tools/tolv/standard_streams.h"
#include "tools/tolv/wiped_output.h"

namespace Tolv {

namespace {

using Entries = TolvHost::JsonDictionary::Entries;

// Gives an empty optional both when the key is absent and when its value is of another type than
// List. Execute treats the two cases alike, as a list with no elements.
template <class List>
std::optional<List> ListAt(const Entries& entries, const std::string& key) {
    std::optional<TolvHost::DictionaryValue> value = entries.Get(key);
    if (!value || !std::holds_alternative<List>(*value)) return std::nullopt;
    return std::get<List>(std::move(*value));
}

// The elements of a list in order, as the run reads the shorter lists:
// past its end the last element again, and "" or 0 for a missing or empty
// list. One step per element; nothing copied.
template <class List, class Element>
class Clamped {
public:
    // The list is borrowed, not copied, so it must outlive this object; a null pointer is allowed.
    // Seeding last_ with none makes it the answer until a first element has been read.
    explicit Clamped(const List* list, Element none) : list_(list), last_(none) {}
    // For a list of a and b, four calls give a, b, b, b. For a null or empty list each call gives
    // the none passed to the constructor.
    Element Next() {
        if (list_ != nullptr && taken_ < list_->size()) {
            // The cursor is made at the first read, so a null or empty list never needs one. The
            // size check above keeps it from being moved past the end.
            if (!cursor_) cursor_.emplace(*list_);
            last_ = cursor_->Next();
            ++taken_;
        }
        return last_;
    }

private:
    const List* list_;
    std::optional<typename List::Cursor> cursor_;
    std::size_t taken_ = 0;
    Element last_;
};
using ClampedTexts = Clamped<TolvHost::TextList, const char*>;
using ClampedFlags = Clamped<TolvHost::IntList, std::int32_t>;

// Reads the node file into a dictionary of its own and prints from there; no node is created and
// nothing is run. Execute prints the default node type as pairs and hands any other type to
// ShowEntries.
class ShowCommand : public Command {
public:
    // CLI11 binds the options to the members by reference: parsing fills them, and Run reads them
    // afterwards, so the command object must live through both.
    void Define(CLI::App& command) override {
        command.add_option("NODE_FILE", nodeFile_, "The node's configuration file ('-': standard input)")->required();
        keys_.Define(command);
        command.add_flag("--json", json_, "Print the configuration as JSON");
        command.footer(
            "A leading '@' marks a name or value that is a key looked up in the global dictionary;\n"
            "a literal text that begins with '@' is shown with '@@'.");
    }

    int Run(const GlobalOptions& options) override {
        WipedStandardOutput output;  // before anything is written to it
        return output.Finish(Execute(options, output));
    }

private:
    int Execute(const GlobalOptions& options, WipedStandardOutput& output) {
        // Standard input can be consumed just once, so the node file and the key cannot both come
        // from it. This is checked before anything is opened and counts as a usage error, not as a
        // failure.
        if (nodeFile_ == kStandardStream && keys_.FromStandardInput()) {
            PrintError("only one of NODE_FILE and --key-file can be '-' (standard input)");
            return kExitUsage;
        }
        HostSession session(options);
        TolvHost::SecretKey key;
        std::string problem;
        // Without a key option the key stays as constructed, and its emptiness later tells
        // NodeTypeOf whether a key was supplied.
        if (keys_.Given() && !keys_.Read(key, &problem)) return Failure(problem);
        StreamFile input;
        if (!input.Open(nodeFile_, true, &problem)) return Failure(problem);
        TolvHost::JsonDictionary dictionary(&session.Log(), TolvHost::Ownership::kMade, session.Context().Settings());
        Progress& progress = session.StepProgress();
        progress.Stage("reading " + nodeFile_);
        // The path comes from input, not from nodeFile_, because nodeFile_ may be '-', which is no
        // file name.
        if (!HostSession::ReadDictionaryFile(input.Path(), key, dictionary, &problem)) {
            return Failure(input.Named(problem));
        }
        progress.End();
        std::string type;
        if (!HostSession::NodeTypeOf(dictionary, !key.Empty(), type, &problem))
            return Failure(nodeFile_ + ": " + problem);

        // The pair lists are looked up for the default type alone. Past this line type equals
        // kDefaultNodeType, so the NodeKeys below are built for it.
        if (type != kDefaultNodeType) return ShowEntries(output, dictionary, type);
        const NodeKeys keys = NodeKeys::For(type);
        const Entries& entries = dictionary.AllEntries();
        // The texts shown are read in place and every line is built in one
        // reused WipedLine: they may be deciphered values.
        std::string_view instance;
        // A missing instance name, or one that is not a text, is no error: the view stays empty
        // and is printed as an empty name.
        const std::optional<TolvHost::DictionaryValue> instanceValue = entries.Get(keys.instanceName);
        if (instanceValue && std::holds_alternative<std::string_view>(*instanceValue)) {
            instance = std::get<std::string_view>(*instanceValue);
        }
        // Four parallel lists: element i of each belongs to pair i. The optionals must stay in
        // scope while pairs are printed, since pairsOf hands out pointers to the lists inside
        // them.
        const auto names = ListAt<TolvHost::TextList>(entries, keys.flashVariable);
        const auto nameFlags = ListAt<TolvHost::IntList>(entries, keys.flashVariableInDict);
        const auto values = ListAt<TolvHost::TextList>(entries, keys.value);
        const auto valueFlags = ListAt<TolvHost::IntList>(entries, keys.valueInDict);
        // The names decide how many pairs are shown. With 2 names and 3 values, two pairs are
        // printed and the third value shows up just as a difference in length; without a names
        // list there are no pairs.
        const std::size_t count = names ? names->size() : 0;

        progress.Stage("printing " + std::to_string(count) + " pairs of " + nodeFile_, count);
        // Each pair is read when printed, in order: a large file keeps no
        // second copy.
        struct Pairs {
            // Each member advances on its own, so a loop must call Next once per pair on every
            // member it uses. A skipped or doubled call would join a name to the flag or value of
            // another pair.
            ClampedTexts names, values;
            ClampedFlags nameFlags, valueFlags;
        };
        // Clamped runs forward and cannot be rewound, so each pass over the pairs starts with a
        // fresh set. The table needs two passes, one for the width and one for the rows.
        auto pairsOf = [&] {
            return Pairs{ClampedTexts(names ? &*names : nullptr, ""), ClampedTexts(values ? &*values : nullptr, ""),
                         ClampedFlags(nameFlags ? &*nameFlags : nullptr, 0),
                         ClampedFlags(valueFlags ? &*valueFlags : nullptr, 0)};
        };
        // A missing list counts as length 0. With 3 names, 3 flags for each side and 1 value this
        // is true, and the single value is shown for all three pairs.
        const bool uneven = (nameFlags ? nameFlags->size() : 0) != count || (values ? values->size() : 0) != count ||
                            (valueFlags ? valueFlags->size() : 0) != count;

        WipedLine line;
        if (json_) {
            // The layout of nlohmann-json's dump(2) of the whole document,
            // written pair by pair.
            line += "{\n  \"file\": ";
            AppendJsonString(line, nodeFile_);
            line += ",\n  \"node_type\": ";
            AppendJsonString(line, type);
            line += ",\n  \"instance\": ";
            AppendJsonString(line, instance);
            line += ",\n  \"pairs\": [";
            output.Write(line);
            Pairs pairs = pairsOf();
            for (std::size_t i = 0; i < count; ++i) {
                const char* const name = pairs.names.Next();
                const bool nameInDictionary = pairs.nameFlags.Next() != 0;
                const char* const value = pairs.values.Next();
                const bool valueInDictionary = pairs.valueFlags.Next() != 0;
                // Replaces the pair before, which has already been written. The separator goes in
                // front of each pair, so no comma is left after the last one.
                line.assign(i == 0 ? "\n" : ",\n");
                line += "    {\n      \"name\": ";
                AppendJsonString(line, name);
                line += nameInDictionary ? ",\n      \"name_in_dictionary\": true,\n      \"value\": "
                                         : ",\n      \"name_in_dictionary\": false,\n      \"value\": ";
                AppendJsonString(line, value);
                line += valueInDictionary ? ",\n      \"value_in_dictionary\": true\n    }"
                                          : ",\n      \"value_in_dictionary\": false\n    }";
                output.Write(line);
                progress.Advance(i + 1);
            }
            // With no pairs the bracket opened above is closed at once, giving [].
            output.Write(count > 0 ? "\n  ]" : "]");
            output.Write(uneven ? ",\n  \"lists_differ_in_length\": true\n}\n"
                                : ",\n  \"lists_differ_in_length\": false\n}\n");
            return kExitOk;
        }

        line.assign("File:      ");
        AppendPrintable(line, nodeFile_);
        line += "\nNode type: ";
        AppendPrintable(line, type);
        line += "\nInstance:  ";
        AppendPrintable(line, instance);
        line += '\n';
        output.Write(line);
        if (count == 0) {
            output.Write("No pairs.\n");
        } else {
            // Each side is shown as Printable(WriteSide(side)) would, into
            // the reused line: a large table costs no allocation per pair.
            std::size_t width = 4;
            // This pass advances the names and their flags alone; the values stand in the last
            // column and need no width.
            Pairs widths = pairsOf();
            for (std::size_t i = 0; i < count; ++i) {
                line.clear();
                AppendShown(line, widths.names.Next(), widths.nameFlags.Next() != 0);
                // Measured on the text as shown, with its '@' mark and after cleaning, because the
                // rows are padded on the same form.
                width = std::max(width, line.size());
            }
            line.assign("\n    #  Name");
            // The width starts at 4, the length of "Name", and can only grow, so this unsigned
            // subtraction cannot wrap.
            line.append(width - 4, ' ');
            line += "  Value\n";
            output.Write(line);
            Pairs pairs = pairsOf();
            for (std::size_t i = 0; i < count; ++i) {
                char number[32];
                // Two blanks, three digits and two blanks make 7 characters, the same as the
                // header up to "Name". From pair 1000 on the number is wider and the row shifts
                // right; the padding still fits because it is counted from nameStart.
                std::snprintf(number, sizeof number, "  %3zu  ", i + 1);
                line.assign(number);
                const std::size_t nameStart = line.size();
                AppendShown(line, pairs.names.Next(), pairs.nameFlags.Next() != 0);
                // Pads the name to the common width: with a width of 10, "@abc" gets 6 blanks. The
                // min keeps the unsigned difference from going below zero.
                line.append(width - std::min(width, line.size() - nameStart), ' ');
                line += "  ";
                AppendShown(line, pairs.values.Next(), pairs.valueFlags.Next() != 0);
                line += '\n';
                output.Write(line);
                progress.Advance(i + 1);
            }
            output.Write("\n'@' marks a key looked up in the global dictionary.\n");
        }
        // Stands outside the branch above, so a file with values but no names prints "No pairs."
        // and then this note.
        if (uneven) {
            output.Write(
                "Note: the lists of the configuration differ in length; the shorter ones repeat their "
                "last entry, as in a run.\n");
        }
        return kExitOk;
    }

    // Every "/WorkNodes/<type>/" entry: key (less the prefix), type, value.
    // The entries are walked twice (the widths, then the rows) and read in
    // place; each row is built in one reused WipedLine.
    int ShowEntries(WipedStandardOutput& output, const TolvHost::JsonDictionary& dictionary, const std::string& type) {
        // The closing slash makes the type match as a whole: entries of a type "Math" do not take
        // in those of "MathExtra".
        const std::string prefix = "/WorkNodes/" + type + "/";
        // Indexed by the position of the alternative held in DictionaryValue, so the order here
        // must follow the order of that variant. An alternative added there needs its name at the
        // same place here.
        static const char* const kinds[] = {"text", "int", "int64", "text-list", "int-list"};
        // Both passes of the table go through this one filter, so the rows measured are the same
        // as the rows printed.
        const auto forEachRow = [&](const auto& row) {
            for (const auto& [key, entry] : dictionary.AllEntries()) {
                if (key.compare(0, prefix.size(), prefix) != 0) continue;
                row(key.substr(prefix.size()), kinds[entry.index()], entry);
            }
        };
        WipedLine line, part;
        if (json_) {
            line += "{\n  \"file\": ";
            AppendJsonString(line, nodeFile_);
            line += ",\n  \"node_type\": ";
            AppendJsonString(line, type);
            line += ",\n  \"entries\": [";
            output.Write(line);
            bool any = false;
            forEachRow([&](std::string_view key, const char* kind, const TolvHost::DictionaryValue& entry) {
                line.assign(any ? ",\n" : "\n");
                line += "    {\n      \"key\": ";
                AppendJsonString(line, key);
                line += ",\n      \"type\": ";
                AppendJsonString(line, kind);
                line += ",\n      \"value\": ";
                AppendJsonValue(line, entry);
                line += "\n    }";
                output.Write(line);
                any = true;
            });
            // If no entry matched, the list is closed on the same line as [].
            output.Write(any ? "\n  ]\n}\n" : "]\n}\n");
            return kExitOk;
        }
        line.assign("File:      ");
        AppendPrintable(line, nodeFile_);
        line += "\nNode type: ";
        AppendPrintable(line, type);
        line += '\n';
        output.Write(line);
        // The starting widths are the lengths of "Key" and "Type", which keeps the subtractions in
        // the header from wrapping.
        std::size_t keyWidth = 3, kindWidth = 4, rows = 0;
        forEachRow([&](std::string_view key, const char* kind, const TolvHost::DictionaryValue&) {
            part.clear();
            AppendPrintable(part, key);
            keyWidth = std::max(keyWidth, part.size());
            kindWidth = std::max(kindWidth, std::strlen(kind));
            ++rows;
        });
        // The rows were counted while measuring, so an empty listing ends before the header is
        // written. It still counts as success.
        if (rows == 0) {
            output.Write("No entries.\n");
            return kExitOk;
        }
        line.assign("\n  Key");
        line.append(keyWidth - 3, ' ');
        line += "  Type";
        line.append(kindWidth - 4, ' ');
        line += "  Value\n";
        output.Write(line);
        forEachRow([&](std::string_view key, const char* kind, const TolvHost::DictionaryValue& entry) {
            line.assign("  ");
            AppendPrintable(line, key);
            // The line begins with two blanks, so its size less 2 is the printed length of the
            // key. With a width of 10 and a key of 6 characters, 10 + 2 - 6 gives 6 blanks, the
            // gap before the type included.
            line.append(keyWidth + 2 - std::min(keyWidth, line.size() - 2), ' ');
            line += kind;
            line.append(kindWidth + 2 - std::strlen(kind), ' ');
            // The value is first built as JSON in part and then cleaned into the line, so texts
            // appear in quotes here, unlike in the table of pairs.
            part.clear();
            AppendJsonValue(part, entry);
            AppendPrintable(line, part);
            line += '\n';
            output.Write(line);
        });
        return kExitOk;
    }

    // entry as nlohmann-json's dump(-1) writes it: a text quoted, a number
    // in decimal, a list as [a,b] without blanks.
    static void AppendJsonValue(WipedLine& out, const TolvHost::DictionaryValue& entry) {
        // The branch is chosen at compile time for each alternative. The last one takes the plain
        // numbers; a new alternative without a branch would land there and compile only if it
        // converts to long long.
        std::visit(
            [&](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<Held, std::string_view>) {
                    AppendJsonString(out, held);
                } else if constexpr (std::is_same_v<Held, TolvHost::TextList>) {
                    out += '[';
                    bool first = true;
                    held.ForEach([&](std::string_view element) {
                        if (!first) out += ',';
                        first = false;
                        AppendJsonString(out, element);
                    });
                    out += ']';
                } else if constexpr (std::is_same_v<Held, TolvHost::IntList>) {
                    out += '[';
                    bool first = true;
                    held.ForEach([&](auto element) {
                        if (!first) out += ',';
                        first = false;
                        AppendNumber(out, element);
                    });
                    out += ']';
                } else {
                    AppendNumber(out, held);
                }
            },
            entry);
    }

    // Serves both integer widths through long long. The longest 64-bit value,
    // -9223372036854775808, has 20 characters and fits the buffer with its terminator.
    static void AppendNumber(WipedLine& out, long long number) {
        char digits[24];
        const int written = std::snprintf(digits, sizeof digits, "%lld", number);
        out.append(digits, written > 0 ? static_cast<std::size_t>(written) : 0);
    }

    // Prints the message and gives the failure status, so a caller can report and leave in one
    // return statement.
    static int Failure(const std::string& message) {
        PrintError(message);
        return kExitFailure;
    }

    // Printable(WriteSide({text, inDictionary})) appended to out; printable
    // ASCII (the usual case) without a copy of its own.
    // The marking '@' is ASCII, which the cleaner keeps and which joins no
    // character of the text: the two may be appended one after the other.
    static void AppendShown(WipedLine& out, std::string_view text, bool inDictionary) {
        // An empty text counts as plain, since all_of holds for an empty range; nothing but a
        // possible '@' is then appended.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        // A dictionary key abc is shown as @abc, a literal @abc as @@abc, and a literal abc
        // unchanged. The empty check must come before text[0] is read.
        if (inDictionary || (!text.empty() && text[0] == '@')) out += '@';
        if (plain) {
            out += text;
        } else {
            AppendPrintable(out, text);
        }
    }

    std::string nodeFile_;
    KeyOptions keys_;
    bool json_ = false;
};

}  // namespace

// The way in for the "show" row of kCommands; the class itself stays private to its unnamed
// namespace.
std::unique_ptr<Command> MakeShowCommand() { return Make<ShowCommand>(); }

}  // namespace Tolv
