// Terminal text: the one cleaner for text from outside (a file, a player,
// an argument, a module's path) on its way to a terminal or a log, so that
// it can neither move the cursor, recolour, retitle or clear the screen nor
// break a line in two, and a message stays a readable size; a piece of bad
// input is quoted only in part, with where it is (Excerpt). Pure functions
// of their arguments; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace TolvPlatform {

// text as one line that sends nothing to a terminal: line ends and tabs as
// \n, \r and \t; the other C0 controls, DEL and the bytes 0x80-0x9F that
// are not part of a UTF-8 character (C1 controls on an 8-bit terminal) as
// \xNN; the characters U+0080-U+009F (C1 controls in UTF-8) as \u00NN.
// Everything else, any other UTF-8 or Latin-1 text, unchanged.
// AppendTerminalLine appends it to line, a string of any allocator (one
// that wipes what it frees, for a secret), growing nothing else.
template <class Line>
void AppendTerminalLine(Line& line, const char* text, std::size_t size) {
    // prefix, then code as two hex digits.
    auto appendEscape = [&line](const char* prefix, unsigned char code) {
        static const char kHex[] = "0123456789abcdef";
        line += prefix;
        line += kHex[code >> 4];
        line += kHex[code & 0x0F];
    };
    for (std::size_t at = 0; at < size;) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else if (c == '\t') {
                line += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                appendEscape("\\x", c);
            } else {
                line += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        // The length of the UTF-8 character starting here, 0 when it is none.
        std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length > size - at) length = 0;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) length = 0;
        }
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            appendEscape("\\u00", static_cast<unsigned char>(text[at + 1]));
            at += 2;
        } else if (length > 0) {
            line.append(text + at, length);
            at += length;
        } else {
            if (c <= 0x9F) {
                appendEscape("\\x", c);
            } else {
                line += static_cast<char>(c);
            }
            ++at;
        }
    }
}

inline std::string TerminalLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    AppendTerminalLine(line, text.data(), text.size());
    return line;
}

// text cut to at most maxBytes (never inside a UTF-8 character), followed
// by "... (N more bytes)" when anything was cut: for quoting a piece of bad
// input in a message, or bounding a whole message.
inline std::string BoundedText(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

// The most of one piece of outside input a message quotes: enough to know
// it again, never the whole of a huge one.
constexpr std::size_t kExcerptBytes = 40;
// The most of a text another program reports (a player's error) that a
// message quotes: enough to tell what went wrong.
constexpr std::size_t kReportBytes = 200;

// A piece of outside input (an argument, a word of a file, a text another
// program sent) as a message quotes it, between quote characters (none
// when quote is '\0'): whole when it is at most maxBytes, else its first
// maxBytes (never cut inside a UTF-8 character) and "...",
// then how long it is and where, when place is given:
//   'AAAAAAAA...' (5000 bytes, argument 2)
// Not cleaned: the message it goes into goes through MessageLine.
inline std::string Excerpt(const std::string& text, const std::string& place = "", char quote = '\'',
                           std::size_t maxBytes = kExcerptBytes) {
    const std::string marks = quote == '\0' ? std::string() : std::string(1, quote);
    if (text.size() <= maxBytes) return marks + text + marks;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return marks + text.substr(0, cut) + "..." + marks + " (" + std::to_string(text.size()) + " bytes" +
           (place.empty() ? "" : ", " + place) + ")";
}

// The longest argument a message names whole where it is the place (a
// path, which may be long) rather than the bad input itself.
constexpr std::size_t kArgumentBytes = 1024;

// message (a command-line parser's, which quotes what it refuses) with
// every argument of argv longer than longerThan replaced by its excerpt,
// length and number ("argument 3"): a 10 MB argument gives a line, not
// 10 MB. An option's value ("--json=VALUE") counts on its own.
inline std::string ExcerptArguments(std::string message, int argc, const char* const* argv,
                                    std::size_t longerThan = kExcerptBytes) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const std::size_t equals = !word.empty() && word[0] == '-' ? word.find('=') : std::string::npos;
        const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        for (const std::string* quoted : {&word, &value}) {
            if (quoted->size() <= longerThan) continue;
            const std::string excerpt = Excerpt(*quoted, "argument " + std::to_string(i), '\0');
            for (std::size_t at = message.find(*quoted); at != std::string::npos;
                 at = message.find(*quoted, at + excerpt.size())) {
                message.replace(at, quoted->size(), excerpt);
            }
        }
    }
    return message;
}

// The most a message line shows: a long path fits, a quoted file does not.
constexpr std::size_t kMessageBytes = 4096;

// A message for a terminal or a log: bounded, then cleaned.
// AppendMessageLine appends it to line, a string of any allocator, with no
// other copy of text (for a message that names a secret).
template <class Line>
void AppendMessageLine(Line& line, const char* text, std::size_t size) {
    if (size <= kMessageBytes) {
        AppendTerminalLine(line, text, size);
        return;
    }
    std::size_t cut = kMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    AppendTerminalLine(line, text, cut);
    line += "... (";
    line += std::to_string(size - cut).c_str();
    line += " more bytes)";
}

inline std::string MessageLine(const std::string& text) {
    std::string line;
    line.reserve(text.size() < kMessageBytes ? text.size() : kMessageBytes);
    AppendMessageLine(line, text.data(), text.size());
    return line;
}

}  // namespace TolvPlatform
