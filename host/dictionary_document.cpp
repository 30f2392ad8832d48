#include "host/dictionary_document.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "host/json_nesting.h"

namespace TolvHost {

namespace {

using Json = nlohmann::json;

constexpr const char* kFormat = "tolv-dictionary";
constexpr int kVersion = 1;
constexpr const char* kLatin1 = "latin-1";

const char* const kTypeNames[] = {"text", "int", "int64", "text-list", "int-list"};

bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        static const std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// 8-bit text that is not UTF-8 is stored byte for byte as the code points
// U+0000..U+00FF (Latin-1), so nothing is lost and the file stays JSON.
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool Utf8ToLatin1(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            return false;
        }
    }
    return true;
}

// A message quotes at most this much of the input it is about, so that a
// 10 MB key or token gives a line, not 10 MB.
constexpr std::size_t kExcerptBytes = 40;

// The first kExcerptBytes of text (cut before a UTF-8 sequence, "..." when
// cut), a NUL shown as \u0000 so that the message stays one C text.
std::string Excerpt(const std::string& text) {
    std::size_t end = text.size();
    if (end > kExcerptBytes) {
        end = kExcerptBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\0') {
            out += "\\u0000";
        } else {
            out += text[i];
        }
    }
    if (end < text.size()) out += "...";
    return out;
}

std::string Quoted(const std::string& key) { return "\"" + Excerpt(key) + "\""; }

// The reader's own message quotes the token it stopped at between single
// quotes ("... last read: '<token>'"); that quote is cut to an excerpt.
std::string BoundedParserMessage(const std::string& message) {
    const std::size_t open = message.find('\'');
    const std::size_t close = message.rfind('\'');
    if (open == std::string::npos || close <= open + 1) return message;
    const std::string token = message.substr(open + 1, close - open - 1);
    if (token.size() <= kExcerptBytes) return message;
    return message.substr(0, open + 1) + Excerpt(token) + message.substr(close);
}

// The document is written directly, in the layout nlohmann-json's dump(2)
// gives, because building the tree first costs more than the writing.
void AppendQuoted(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void AppendText(std::string& out, const std::string& text, bool latin1) {
    AppendQuoted(out, latin1 ? Latin1ToUtf8(text) : text);
}

template <class List, class Append>
void AppendList(std::string& out, const List& list, Append append) {
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += "        ";
        append(list[i]);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "      ]";
}

void AppendEntry(std::string& out, const DictionaryEntry& entry) {
    out += "{\n      \"type\": \"";
    out += kTypeNames[entry.index()];
    out += "\",\n";
    bool latin1 = false;
    if (const auto* text = std::get_if<0>(&entry)) {
        latin1 = !IsUtf8(*text);
    } else if (const auto* texts = std::get_if<3>(&entry)) {
        for (const std::string& t : *texts) latin1 = latin1 || !IsUtf8(t);
    }
    if (latin1) {
        out += "      \"encoding\": \"";
        out += kLatin1;
        out += "\",\n";
    }
    out += "      \"value\": ";
    switch (entry.index()) {
    case 0: AppendText(out, std::get<0>(entry), latin1); break;
    case 1: out += std::to_string(std::get<1>(entry)); break;
    case 2: out += std::to_string(std::get<2>(entry)); break;
    case 3: AppendList(out, std::get<3>(entry), [&](const std::string& t) { AppendText(out, t, latin1); }); break;
    default: AppendList(out, std::get<4>(entry), [&](std::int32_t n) { out += std::to_string(n); }); break;
    }
    out += "\n    }";
}

// Reads a file document straight into entries, event by event, without
// building nlohmann-json's tree of it first: the tree of a large list costs
// several times the file. Answers as a reading of the whole tree would: a
// syntax error anywhere wins, then the top-level members, then the entry
// with the smallest key among those of the wrong shape; a repeated key
// counts with its last value.
//
// secret: the document was deciphered, so a reason says where (a byte
// offset, an entry's position in the file) and never what (no key, value
// or fragment of the text).
class DocumentReader final : public nlohmann::json_sax<Json> {
public:
    explicit DocumentReader(bool secret) : secret_(secret) {}

    // trailer: the byte offset of a NUL character the parse stopped at, as
    // at the end of the text (std::string::npos: none).
    bool Finish(bool parsed, std::size_t trailer, DictionaryEntries& out, std::string* error) {
        if (!parsed) return Fail(error, syntaxError_);
        if (trailer != std::string::npos) {
            return Fail(error, "not a JSON document: a NUL character after the document at byte " +
                                   std::to_string(trailer + 1));
        }
        if (!topIsObject_) return Fail(error, "not a dictionary file (a JSON object is expected)");
        if (!format_.seen || format_.kind != Scalar::kText || format_.text != kFormat) {
            return Fail(error, "not a dictionary file (\"format\" is not \"" + std::string(kFormat) + "\")");
        }
        if (!version_.seen || (version_.kind != Scalar::kSigned && version_.kind != Scalar::kUnsigned)) {
            return Fail(error, "dictionary file without a \"version\"");
        }
        if (version_.kind != Scalar::kSigned || version_.number != kVersion) {
            const std::string shown = version_.kind == Scalar::kSigned ? std::to_string(version_.number)
                                                                       : std::to_string(version_.unsignedNumber);
            return Fail(error, "dictionary file of " + (secret_ ? std::string("another version") : "version " + shown) +
                                   "; this program reads version " + std::to_string(kVersion));
        }
        if (!entriesIsObject_) return Fail(error, "dictionary file without an \"entries\" object");
        if (!problems_.empty()) return Fail(error, problems_.begin()->second);
        out.swap(entries_);
        return true;
    }

    bool null() override { return OnScalar(Make(Scalar::kOther)); }
    bool boolean(bool) override { return OnScalar(Make(Scalar::kOther)); }
    bool number_integer(number_integer_t value) override {
        Scalar scalar = Make(Scalar::kSigned);
        scalar.number = value;
        return OnScalar(std::move(scalar));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Scalar scalar = Make(Scalar::kUnsigned);
        scalar.unsignedNumber = value;
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            scalar.kind = Scalar::kSigned;  // the tree keeps these as unsigned, read the same way
            scalar.number = static_cast<std::int64_t>(value);
        }
        return OnScalar(std::move(scalar));
    }
    bool number_float(number_float_t, const string_t&) override { return OnScalar(Make(Scalar::kOther)); }
    bool string(string_t& value) override {
        Scalar scalar = Make(Scalar::kText);
        scalar.text.swap(value);
        return OnScalar(std::move(scalar));
    }
    bool binary(binary_t&) override { return OnScalar(Make(Scalar::kOther)); }

    bool start_object(std::size_t) override {
        OnContainer(true);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        OnContainer(false);
        ++depth_;
        return true;
    }
    bool end_object() override { return OnEnd(); }
    bool end_array() override { return OnEnd(); }

    bool key(string_t& key) override {
        if (depth_ == 1) {
            topKey_.swap(key);
        } else if (depth_ == 2 && inEntries_) {
            entryKey_.swap(key);
            ++entryNumber_;
            // A host text ends at its first zero: such a key could not be
            // asked for, and would name another entry once cut.
            if (entryKey_.find('\0') != std::string::npos)
                keyProblems_[entryKey_] = Where() + ": the key holds a NUL character";
        } else if (depth_ == 3 && inEntry_) {
            memberKey_.swap(key);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        constexpr int kNumberOverflow = 406;  // a number beyond what a double holds, such as 1e400
        const std::string what = e.what();
        const std::size_t close = what.find("] ");
        const std::string bare = BoundedParserMessage(close == std::string::npos ? what : what.substr(close + 2));
        if (e.id == kNumberOverflow) {
            // A format fault of the place it is in, named where there is one.
            if (secret_) {
                syntaxError_ = "not a dictionary file: a value the reader cannot hold";
                return false;
            }
            std::string place;
            if (depth_ >= 2 && inEntries_) {
                place = Where() + ": ";
            } else if (depth_ >= 1 && !topKey_.empty()) {
                place = Quoted(topKey_) + ": ";
            }
            syntaxError_ = place + bare + " (beyond what the reader can hold)";
            return false;
        }
        syntaxError_ = "not a JSON document: " + (secret_ ? "syntax error at byte " + std::to_string(position) : bare);
        return false;
    }

private:
    struct Scalar {
        enum Kind { kOther, kText, kSigned, kUnsigned } kind = kOther;
        std::string text;
        std::int64_t number = 0;
        std::uint64_t unsignedNumber = 0;
        bool seen = false;
    };
    static Scalar Make(Scalar::Kind kind) {
        Scalar scalar;
        scalar.kind = kind;
        scalar.seen = true;
        return scalar;
    }

    // What one entry object held, until its end tells what it means.
    struct PendingEntry {
        Scalar type, encoding, value;
        bool valueIsList = false;
        // Elements as texts while all so far are texts, and as 32-bit
        // integers while all so far are; the index where each stopped.
        std::vector<std::string> texts;
        std::vector<std::int32_t> numbers;
        std::size_t size = 0;
        std::size_t firstNonText = kNone, firstNonNumber = kNone;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool OnScalar(Scalar scalar) {
        if (depth_ == 0) {
            topIsObject_ = false;
        } else if (depth_ == 1) {
            OnTopMember(std::move(scalar), false);
        } else if (depth_ == 2 && inEntries_) {
            Problem(entryKey_, Where() + " is not an object");
        } else if (depth_ == 3 && inEntry_) {
            OnEntryMember(std::move(scalar), false);
        } else if (depth_ == 4 && inList_) {
            OnElement(&scalar);
        }
        return true;
    }

    void OnContainer(bool object) {
        if (depth_ == 0) {
            topIsObject_ = object;
        } else if (depth_ == 1) {
            OnTopMember(Make(Scalar::kOther), object);
        } else if (depth_ == 2 && inEntries_) {
            if (object) {
                inEntry_ = true;
                pending_ = PendingEntry();
            } else {
                Problem(entryKey_, Where() + " is not an object");
            }
        } else if (depth_ == 3 && inEntry_) {
            OnEntryMember(Make(Scalar::kOther), !object);
        } else if (depth_ == 4 && inList_) {
            OnElement(nullptr);
        }
    }

    bool OnEnd() {
        --depth_;
        if (depth_ == 3 && inList_) {
            inList_ = false;
        } else if (depth_ == 2 && inEntry_) {
            inEntry_ = false;
            FinishEntry();
        } else if (depth_ == 1 && inEntries_) {
            inEntries_ = false;
        }
        return true;
    }

    void OnTopMember(Scalar scalar, bool object) {
        if (topKey_ == "format") {
            format_ = std::move(scalar);
        } else if (topKey_ == "version") {
            version_ = std::move(scalar);
        } else if (topKey_ == "entries") {
            entries_.clear();
            problems_.clear();
            keyProblems_.clear();
            entriesIsObject_ = object;
            inEntries_ = object;
        }
    }

    void OnEntryMember(Scalar scalar, bool list) {
        if (memberKey_ == "type") {
            pending_.type = std::move(scalar);
        } else if (memberKey_ == "encoding") {
            pending_.encoding = std::move(scalar);
        } else if (memberKey_ == "value") {
            pending_.value = std::move(scalar);
            pending_.valueIsList = list;
            pending_.texts.clear();
            pending_.numbers.clear();
            pending_.size = 0;
            pending_.firstNonText = pending_.firstNonNumber = kNone;
            inList_ = list;
        }
    }

    // element is null for a nested object or list.
    void OnElement(Scalar* element) {
        PendingEntry& p = pending_;
        const std::size_t index = p.size++;
        if (p.firstNonText == kNone) {
            if (element != nullptr && element->kind == Scalar::kText) {
                p.texts.push_back(std::move(element->text));
            } else {
                p.firstNonText = index;  // the texts before it are still checked
            }
        }
        if (p.firstNonNumber == kNone) {
            if (element != nullptr && element->kind == Scalar::kSigned &&
                element->number >= std::numeric_limits<std::int32_t>::min() &&
                element->number <= std::numeric_limits<std::int32_t>::max()) {
                p.numbers.push_back(static_cast<std::int32_t>(element->number));
            } else {
                p.firstNonNumber = index;
                std::vector<std::int32_t>().swap(p.numbers);
            }
        }
    }

    // How a reason names the entry being read.
    std::string Where() const {
        return secret_ ? "entry number " + std::to_string(entryNumber_) : "entry " + Quoted(entryKey_);
    }

    void Problem(const std::string& key, std::string text) {
        entries_.erase(key);
        auto badKey = keyProblems_.find(key);
        problems_[key] = badKey != keyProblems_.end() ? badKey->second : std::move(text);
    }

    // The checks of one entry, in the order a person fixing the file meets them.
    void FinishEntry() {
        PendingEntry& p = pending_;
        const std::string where = Where();
        auto badKey = keyProblems_.find(entryKey_);
        if (badKey != keyProblems_.end()) return Problem(entryKey_, badKey->second);
        if (!p.type.seen || p.type.kind != Scalar::kText) return Problem(entryKey_, where + " has no \"type\"");
        if (!p.value.seen) return Problem(entryKey_, where + " has no \"value\"");
        bool latin1 = false;
        if (p.encoding.seen) {
            if (p.encoding.kind != Scalar::kText || p.encoding.text != kLatin1) {
                return Problem(entryKey_, where + ": unknown \"encoding\" (only \"latin-1\")");
            }
            latin1 = true;
        }
        constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
        const std::string& typeName = p.type.text;
        const Scalar& value = p.value;
        DictionaryEntry entry;
        if (typeName == "text") {
            std::string text;
            if (p.valueIsList || !TextValue(value, latin1, text)) {
                return Problem(entryKey_, where + ": type \"text\" needs a text value without NUL characters" +
                                              (latin1 ? " and only characters U+0000..U+00FF" : ""));
            }
            entry = std::move(text);
        } else if (typeName == "int") {
            if (p.valueIsList || value.kind != Scalar::kSigned || value.number < kIntMin || value.number > kIntMax) {
                return Problem(entryKey_, where + ": type \"int\" needs an integer from -2147483648 to 2147483647");
            }
            entry = static_cast<std::int32_t>(value.number);
        } else if (typeName == "int64") {
            if (p.valueIsList || value.kind != Scalar::kSigned) {
                return Problem(entryKey_, where + ": type \"int64\" needs a 64-bit signed integer");
            }
            entry = value.number;
        } else if (typeName == "text-list") {
            if (!p.valueIsList) return Problem(entryKey_, where + ": type \"text-list\" needs a list of texts");
            std::size_t bad = p.firstNonText;
            for (std::size_t i = 0; i < p.texts.size() && i < bad; ++i) {
                std::string& text = p.texts[i];
                if (text.find('\0') != std::string::npos) {
                    bad = i;
                } else if (latin1) {
                    std::string converted;
                    if (!Utf8ToLatin1(text, converted)) {
                        bad = i;
                    } else {
                        text.swap(converted);
                    }
                }
            }
            if (bad != kNone) {
                return Problem(entryKey_, where + ": element " + std::to_string(bad) +
                                              " is not a text (or holds a NUL character)");
            }
            entry = std::move(p.texts);
        } else if (typeName == "int-list") {
            if (!p.valueIsList) return Problem(entryKey_, where + ": type \"int-list\" needs a list of integers");
            if (p.firstNonNumber != kNone) {
                return Problem(entryKey_,
                               where + ": element " + std::to_string(p.firstNonNumber) + " is not a 32-bit integer");
            }
            entry = std::move(p.numbers);
        } else {
            return Problem(entryKey_, where + ": unknown type " + (secret_ ? std::string() : Quoted(typeName) + " ") +
                                          "(text, int, int64, text-list or int-list)");
        }
        problems_.erase(entryKey_);
        entries_.insert_or_assign(entryKey_, std::move(entry));
    }

    static bool TextValue(const Scalar& value, bool latin1, std::string& out) {
        if (value.kind != Scalar::kText) return false;
        if (value.text.find('\0') != std::string::npos) return false;  // a String ends at its first zero
        if (latin1) return Utf8ToLatin1(value.text, out);
        out = value.text;
        return true;
    }

    const bool secret_;
    int depth_ = 0;
    std::size_t entryNumber_ = 0;  // of the entry being read, 1-based, in file order
    bool topIsObject_ = false;
    bool inEntries_ = false, inEntry_ = false, inList_ = false;
    bool entriesIsObject_ = false;
    std::string topKey_, entryKey_, memberKey_;
    Scalar format_, version_;
    PendingEntry pending_;
    DictionaryEntries entries_;
    std::map<std::string, std::string> problems_;     // key -> what is wrong with its entry
    std::map<std::string, std::string> keyProblems_;  // keys that no entry may have
    std::string syntaxError_;
};

// ---- the quick reader ----
//
// Reads a document that is well formed and every entry of which is right
// straight into the entries, in one pass over simdjson's on-demand view of
// the text: every value is visited (also those of members that are not
// read), so that what it accepts is exactly what the careful reader
// accepts. At the first thing it does not expect — a syntax error, a
// nesting deeper than the limit, an entry of the wrong shape, a number it
// would have to round, anything after the document — it gives up, and the
// careful reader (DocumentReader) gives the verdict and the message.

namespace od = simdjson::ondemand;

// A dictionary file nests four levels deep (document, entries, entry,
// list); a deeper one is refused.
constexpr int kMaxNesting = 32;

// What a number token is, read as the careful reader reads it: an integer
// that fits 64 bits signed, one that fits only unsigned, or anything else
// that is a finite number.
struct Number {
    enum Kind { kInvalid, kSigned, kUnsigned, kOther } kind = kInvalid;
    std::int64_t value = 0;
};

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Number ReadNumber(std::string_view token) {
    while (!token.empty() && IsJsonSpace(token.back())) token.remove_suffix(1);
    Number number;
    // The grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t i = 0;
    const std::size_t n = token.size();
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && token[i] >= '0' && token[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && token[i] == '-') ++i;
    if (i < n && token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return number;
    }
    bool integer = true;
    if (i < n && token[i] == '.') {
        ++i;
        if (digits() == 0) return number;
        integer = false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        if (digits() == 0) return number;
        integer = false;
    }
    if (i != n) return number;
    const char* begin = token.data();
    const char* end = begin + n;
    if (integer) {
        auto [at, fault] = std::from_chars(begin, end, number.value);
        if (fault == std::errc() && at == end) {
            number.kind = Number::kSigned;
            return number;
        }
        std::uint64_t large = 0;
        auto [largeAt, largeFault] = std::from_chars(begin, end, large);
        if (largeFault == std::errc() && largeAt == end) {
            number.kind = Number::kUnsigned;
            return number;
        }
    }
    // Beyond 64 bits or with a fraction: a double, refused when it overflows.
    const std::string copy(token);
    if (!std::isfinite(std::strtod(copy.c_str(), nullptr))) return number;
    number.kind = Number::kOther;
    return number;
}

// Whether value is of type; false also when the parser cannot tell. (The
// result's own conversion would throw instead.)
bool IsType(od::value& value, od::json_type type) {
    od::json_type actual;
    return value.type().get(actual) == simdjson::SUCCESS && actual == type;
}

// A string value's text: one without escapes and control characters (the
// usual case) is its bytes in the input, taken as they stand, already
// checked as UTF-8 with the whole text. Any other is left to the careful
// reader.
bool StringOf(od::value& value, std::string_view& out) {
    std::string_view token = value.raw_json_token();
    while (!token.empty() && IsJsonSpace(token.back())) token.remove_suffix(1);
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        const std::string_view inside = token.substr(1, token.size() - 2);
        bool plain = true;
        for (const char c : inside) {
            if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
                plain = false;
                break;
            }
        }
        // Taken, not only looked at: a value left unread is skipped by the
        // parser without its checks (a ':' after it would pass).
        od::raw_json_string raw;
        if (plain) {
            out = inside;
            return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
        }
    }
    // The quick reader uses the parser only to find the structure and check
    // the UTF-8, never to unescape: with its unescaping in use, fuzzing met
    // damaged heap blocks (in the library's code, out of the sanitizer's
    // sight) that it could not explain.
    return false;
}

// A member's name, read as StringOf reads a text; false for a name with
// escapes or control characters, which the careful reader reads.
bool NameOf(od::field& field, std::string_view& out) {
    const char* begin = field.key().raw();
    const char* end = begin;
    while (*end != '"' && *end != '\\' && static_cast<unsigned char>(*end) >= 0x20) ++end;
    if (*end != '"') return false;
    out = std::string_view(begin, static_cast<std::size_t>(end - begin));
    return true;
}

// One member of an object read as its field and plain name; false where it
// cannot be read or its name is not plain (see NameOf).
bool FieldOf(simdjson::simdjson_result<od::field>&& member, od::field& field, std::string_view& name) {
    return std::move(member).get(field) == simdjson::SUCCESS && NameOf(field, name);
}

// A number value read as the careful reader reads it, and taken.
Number NumberOf(od::value& value) {
    const Number number = ReadNumber(value.raw_json_token());
    double taken = 0;
    if (value.get_double().get(taken) != simdjson::SUCCESS) return Number();
    return number;
}

class QuickReader {
public:
    bool Read(const std::string& text, DictionaryEntries& out) {
        // The parser reads up to SIMDJSON_PADDING bytes past the end; a text
        // without that room is copied into one that has it.
        simdjson::padded_string copy;
        simdjson::padded_string_view view;
        if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
            view = simdjson::padded_string_view(text.data(), text.size(), text.capacity());
        } else {
            copy = simdjson::padded_string(text.data(), text.size());
            view = copy;
        }
        od::parser parser;
        od::document document;
        if (parser.iterate(view).get(document) != simdjson::SUCCESS) return false;
        od::object top;
        if (document.get_object().get(top) != simdjson::SUCCESS) return false;
        bool formatRight = false, versionRight = false, entriesSeen = false;
        for (auto member : top) {
            od::field field;
            std::string_view name;
            if (!FieldOf(std::move(member), field, name)) {
                return false;
            }
            od::value value = field.value();
            if (name == "format") {
                std::string_view format;
                formatRight = IsType(value, od::json_type::string) && StringOf(value, format) && format == kFormat;
                if (!formatRight && !Visit(value, 1)) return false;
            } else if (name == "version") {
                versionRight = false;
                if (IsType(value, od::json_type::number)) {
                    const Number number = NumberOf(value);
                    if (number.kind == Number::kInvalid) return false;
                    versionRight = number.kind == Number::kSigned && number.value == kVersion;
                } else if (!Visit(value, 1)) {
                    return false;
                }
            } else if (name == "entries") {
                entries_.clear();
                od::object entries;
                if (!IsType(value, od::json_type::object) || value.get_object().get(entries) != simdjson::SUCCESS ||
                    !ReadEntries(entries)) {
                    return false;
                }
                entriesSeen = true;
            } else if (!Visit(value, 1)) {
                return false;
            }
        }
        // Past the document's end: nothing may follow it.
        const bool atEnd = document.current_location().error() == simdjson::OUT_OF_BOUNDS;
        if (!atEnd || !formatRight || !versionRight || !entriesSeen) return false;
        out.swap(entries_);
        return true;
    }

private:
    // What an entry's "value" member held.
    struct Value {
        enum Kind { kNone, kText, kNumber, kList, kOther } kind = kNone;
        std::string text;
        Number number;
        bool allTexts = true, allInts = true;  // of a list's elements
        std::vector<std::string> texts;
        std::vector<std::int32_t> ints;
    };

    // Reads value (at nesting level depth) to its end, checking it.
    bool Visit(od::value value, int depth) {
        od::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS) return false;
        switch (type) {
        case od::json_type::object: {
            if (depth + 1 > kMaxNesting) return false;
            od::object object;
            if (value.get_object().get(object) != simdjson::SUCCESS) return false;
            for (auto member : object) {
                od::field field;
                std::string_view key;
                if (!FieldOf(std::move(member), field, key) || !Visit(field.value(), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::array: {
            if (depth + 1 > kMaxNesting) return false;
            od::array array;
            if (value.get_array().get(array) != simdjson::SUCCESS) return false;
            for (auto element : array) {
                od::value item;
                if (std::move(element).get(item) != simdjson::SUCCESS || !Visit(item, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::string: {
            std::string_view text;
            return StringOf(value, text);
        }
        case od::json_type::number: return NumberOf(value).kind != Number::kInvalid;
        case od::json_type::boolean: {
            bool flag;
            return value.get_bool().get(flag) == simdjson::SUCCESS;
        }
        case od::json_type::null: {
            bool null = false;
            return value.is_null().get(null) == simdjson::SUCCESS && null;
        }
        }
        return false;
    }

    bool ReadEntries(od::object& entries) {
        for (auto member : entries) {
            od::field field;
            std::string_view key;
            if (!FieldOf(std::move(member), field, key)) {
                return false;
            }
            if (key.find('\0') != std::string_view::npos) return false;
            std::string name(key);
            od::value value = field.value();
            od::object entry;
            if (!IsType(value, od::json_type::object) || value.get_object().get(entry) != simdjson::SUCCESS)
                return false;
            DictionaryEntry read;
            if (!ReadEntry(entry, read)) return false;
            entries_.insert_or_assign(std::move(name), std::move(read));
        }
        return true;
    }

    // The members of one entry (level 3), the last of each name counting.
    bool ReadEntry(od::object& entry, DictionaryEntry& out) {
        bool typeIsText = false, encodingSeen = false, encodingRight = false;
        std::string type;
        Value value;
        for (auto member : entry) {
            od::field field;
            std::string_view name;
            if (!FieldOf(std::move(member), field, name)) {
                return false;
            }
            od::value item = field.value();
            if (name == "type") {
                std::string_view text;
                typeIsText = IsType(item, od::json_type::string) && StringOf(item, text);
                if (typeIsText) {
                    type.assign(text);
                } else if (!Visit(item, 3)) {
                    return false;
                }
            } else if (name == "encoding") {
                encodingSeen = true;
                std::string_view text;
                encodingRight = IsType(item, od::json_type::string) && StringOf(item, text) && text == kLatin1;
                if (!encodingRight && !Visit(item, 3)) return false;
            } else if (name == "value") {
                value = Value();
                if (!ReadValue(item, value)) return false;
            } else if (!Visit(item, 3)) {
                return false;
            }
        }
        if (!typeIsText || value.kind == Value::kNone || (encodingSeen && !encodingRight)) return false;
        const bool latin1 = encodingSeen;
        if (type == "text") {
            if (value.kind != Value::kText || value.text.find('\0') != std::string::npos) return false;
            if (latin1) {
                std::string converted;
                if (!Utf8ToLatin1(value.text, converted)) return false;
                value.text.swap(converted);
            }
            out = std::move(value.text);
        } else if (type == "int") {
            if (value.kind != Value::kNumber || value.number.kind != Number::kSigned ||
                value.number.value < std::numeric_limits<std::int32_t>::min() ||
                value.number.value > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            out = static_cast<std::int32_t>(value.number.value);
        } else if (type == "int64") {
            if (value.kind != Value::kNumber || value.number.kind != Number::kSigned) return false;
            out = value.number.value;
        } else if (type == "text-list") {
            if (value.kind != Value::kList || !value.allTexts) return false;
            for (std::string& text : value.texts) {
                if (text.find('\0') != std::string::npos) return false;
                if (latin1) {
                    std::string converted;
                    if (!Utf8ToLatin1(text, converted)) return false;
                    text.swap(converted);
                }
            }
            out = std::move(value.texts);
        } else if (type == "int-list") {
            if (value.kind != Value::kList || !value.allInts) return false;
            out = std::move(value.ints);
        } else {
            return false;
        }
        return true;
    }

    bool ReadValue(od::value item, Value& value) {
        od::json_type type;
        if (item.type().get(type) != simdjson::SUCCESS) return false;
        if (type == od::json_type::string) {
            std::string_view text;
            if (!StringOf(item, text)) return false;
            value.kind = Value::kText;
            value.text.assign(text);
            return true;
        }
        if (type == od::json_type::number) {
            value.kind = Value::kNumber;
            value.number = NumberOf(item);
            return value.number.kind != Number::kInvalid;
        }
        if (type != od::json_type::array) {
            value.kind = Value::kOther;
            return Visit(item, 3);
        }
        value.kind = Value::kList;
        od::array array;
        if (item.get_array().get(array) != simdjson::SUCCESS) return false;
        for (auto element : array) {
            od::value e;
            od::json_type elementType;
            if (std::move(element).get(e) != simdjson::SUCCESS || e.type().get(elementType) != simdjson::SUCCESS)
                return false;
            if (elementType == od::json_type::string) {
                std::string_view text;
                if (!StringOf(e, text)) return false;
                if (value.allTexts) value.texts.emplace_back(text);
                if (value.allInts) {
                    value.allInts = false;
                    std::vector<std::int32_t>().swap(value.ints);
                }
            } else if (elementType == od::json_type::number) {
                const Number number = NumberOf(e);
                if (number.kind == Number::kInvalid) return false;
                const bool fits = number.kind == Number::kSigned &&
                                  number.value >= std::numeric_limits<std::int32_t>::min() &&
                                  number.value <= std::numeric_limits<std::int32_t>::max();
                if (value.allInts && fits) {
                    value.ints.push_back(static_cast<std::int32_t>(number.value));
                } else if (value.allInts) {
                    value.allInts = false;
                    std::vector<std::int32_t>().swap(value.ints);
                }
                if (value.allTexts) {
                    value.allTexts = false;
                    std::vector<std::string>().swap(value.texts);
                }
            } else {
                // Neither list type takes it; the careful reader says which element.
                return false;
            }
            if (!value.allTexts && !value.allInts) return false;
        }
        return true;
    }

    DictionaryEntries entries_;
};

}  // namespace

bool EncodeDictionaryDocument(const DictionaryEntries& entries, std::string& text, std::string* error) {
    std::string out;
    out.reserve(4096);
    out += "{\n  \"format\": \"";
    out += kFormat;
    out += "\",\n  \"version\": ";
    out += std::to_string(kVersion);
    out += ",\n  \"entries\": ";
    out += entries.empty() ? "{}" : "{\n";
    std::size_t left = entries.size();
    for (const auto& [key, entry] : entries) {
        if (!IsUtf8(key)) return Fail(error, "the key " + Quoted(Latin1ToUtf8(key)) + " is not UTF-8 text");
        out += "    ";
        AppendQuoted(out, key);
        out += ": ";
        AppendEntry(out, entry);
        out += --left > 0 ? ",\n" : "\n";
    }
    if (!entries.empty()) out += "  }";
    out += "\n}\n";
    text.swap(out);
    return true;
}

bool DecodeDictionaryDocumentQuickly(const std::string& text, DictionaryEntries& out) {
    QuickReader reader;
    return reader.Read(text, out);
}

bool DecodeDictionaryDocumentCarefully(const std::string& text, DictionaryEntries& out, std::string* error,
                                       bool secret) {
    const std::size_t deep = JsonTooDeepAt(text, kMaxNesting);
    if (deep != std::string::npos) {
        return Fail(error, "not a dictionary file: nested more than " + std::to_string(kMaxNesting) +
                               " levels deep at byte " + std::to_string(deep + 1));
    }
    DocumentReader reader(secret);
    const bool parsed = Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    // The parse ends at a NUL character as at the end of the text; no JSON
    // text holds one outside a string, so one there is after the document.
    return reader.Finish(parsed, text.find('\0'), out, error);
}

bool DecodeDictionaryDocument(const std::string& text, DictionaryEntries& out, std::string* error, bool secret) {
    if (DecodeDictionaryDocumentQuickly(text, out)) return true;
    // Refused or unusual: read again the careful way, which finds the
    // first fault in the order a person fixing the file meets them.
    return DecodeDictionaryDocumentCarefully(text, out, error, secret);
}

}  // namespace TolvHost
