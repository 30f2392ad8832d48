#include "host/dictionary_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstring>
#include <iterator>
#include <memory>

#include "host/json_escape.h"
#include "host/json_nesting.h"
#include "host/masked_json_input.h"
#include "host/state_cipher.h"

namespace TolvHost {

namespace {

using Json = nlohmann::json;

constexpr const char* kFormat = "tolv-dictionary";
constexpr int kVersion = 1;
constexpr const char* kLatin1 = "latin-1";

const char* const kTypeNames[] = {"text", "int", "int64", "text-list", "int-list"};

// Every byte the text's block holds, not only its current characters.
void WipeString(const std::string& text) {
    if (text.capacity() > 0) WipeBytes(const_cast<char*>(text.data()), text.capacity());
}

template <class Value>
void WipeKeys(std::map<std::string, Value>& map) {
    for (auto& [key, value] : map) WipeString(key);
    map.clear();
}

void WipeOwned(DictionaryEntries::Owned& entries) {
    for (auto& [key, entry] : entries) {
        WipeString(key);
        if (const auto* text = std::get_if<std::string>(&entry)) WipeString(*text);
    }
    entries.clear();
}

bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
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
std::string Latin1ToUtf8(std::string_view text) {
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
    out.reserve(text.size());  // never outgrown: no partial copy is freed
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
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\') {
            AppendEscape(out, c);
        } else {
            out += ch;
        }
    }
    out += '"';
}

void AppendText(std::string& out, std::string_view text, bool latin1) {
    if (!latin1) return AppendQuoted(out, text);
    const std::string converted = Latin1ToUtf8(text);
    AppendQuoted(out, converted);
    WipeString(converted);  // the text may be a secret
}

template <class List, class Append>
void AppendList(std::string& out, const List& list, Append append) {
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    std::size_t left = list.size();
    list.ForEach([&](const auto& element) {
        out += "        ";
        append(element);
        out += --left > 0 ? ",\n" : "\n";
    });
    out += "      ]";
}

void AppendNumber(std::string& out, std::int64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

void AppendEntry(std::string& out, const DictionaryValue& entry) {
    out += "{\n      \"type\": \"";
    out += kTypeNames[entry.index()];
    out += "\",\n";
    bool latin1 = false;
    if (const auto* text = std::get_if<0>(&entry)) {
        latin1 = !IsUtf8(*text);
    } else if (const auto* texts = std::get_if<3>(&entry)) {
        texts->ForEach([&](std::string_view t) { latin1 = latin1 || !IsUtf8(t); });
    }
    if (latin1) {
        out += "      \"encoding\": \"";
        out += kLatin1;
        out += "\",\n";
    }
    out += "      \"value\": ";
    switch (entry.index()) {
    case 0: AppendText(out, std::get<0>(entry), latin1); break;
    case 1: AppendNumber(out, std::get<1>(entry)); break;
    case 2: AppendNumber(out, std::get<2>(entry)); break;
    case 3: AppendList(out, std::get<3>(entry), [&](std::string_view t) { AppendText(out, t, latin1); }); break;
    default: AppendList(out, std::get<4>(entry), [&](std::int32_t n) { AppendNumber(out, n); }); break;
    }
    out += "\n    }";
}

// The most bytes an entry's part of the document takes, its key included:
// every byte of a text at its widest escape (\u00XX).
std::size_t LargestEntrySize(std::string_view key, const DictionaryValue& entry) {
    constexpr std::size_t kWidest = 6;
    constexpr std::size_t kFrame = 160;   // the members' names, the layout
    constexpr std::size_t kElement = 16;  // an element's indent, quotes, comma and line end
    std::size_t size = kFrame + kWidest * key.size();
    if (const auto* text = std::get_if<0>(&entry)) {
        size += kWidest * text->size();
    } else if (const auto* texts = std::get_if<3>(&entry)) {
        texts->ForEach([&](std::string_view t) { size += kElement + kWidest * t.size(); });
    } else if (const auto* numbers = std::get_if<4>(&entry)) {
        size += (kElement + 11) * numbers->size();
    } else {
        size += 24;
    }
    return size;
}

// Makes room for more bytes in out without leaving a copy of it behind:
// grown by hand, the old block wiped.
void EnsureRoom(std::string& out, std::size_t more) {
    if (out.capacity() - out.size() >= more) return;
    std::string grown;
    grown.reserve(std::max(2 * out.capacity(), out.size() + more));
    grown.append(out);
    WipeString(out);
    out.swap(grown);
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
// or fragment of the text), and every text it lets go is wiped. masked:
// the parser reads the text masked, and the real strings and numbers are
// taken from there.
class DocumentReader final : public nlohmann::json_sax<Json> {
public:
    explicit DocumentReader(bool secret, MaskedJsonInput* masked = nullptr) : secret_(secret), masked_(masked) {}
    ~DocumentReader() override {
        if (!secret_) return;
        for (const std::string* text : {&topKey_, &entryKey_, &memberKey_, &format_.text, &version_.text,
                                        &pending_.type.text, &pending_.encoding.text, &pending_.value.text}) {
            WipeString(*text);
        }
        WipeTexts();
        WipeOwned(entries_);
        WipeKeys(problems_);
        WipeKeys(keyProblems_);
    }
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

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
        out = DictionaryEntries(std::move(entries_));
        return true;
    }

    bool null() override { return OnScalar(Make(Scalar::kOther)); }
    bool boolean(bool) override { return OnScalar(Make(Scalar::kOther)); }
    bool number_integer(number_integer_t value) override {
        if (masked_ != nullptr) value = masked_->Signed();
        Scalar scalar = Make(Scalar::kSigned);
        scalar.number = value;
        return OnScalar(std::move(scalar));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (masked_ != nullptr) value = masked_->Unsigned();
        Scalar scalar = Make(Scalar::kUnsigned);
        scalar.unsignedNumber = value;
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            scalar.kind = Scalar::kSigned;  // the tree keeps these as unsigned, read the same way
            scalar.number = static_cast<std::int64_t>(value);
        }
        return OnScalar(std::move(scalar));
    }
    bool number_float(number_float_t, const string_t&) override { return OnScalar(Make(Scalar::kOther)); }
    bool string(string_t& masked) override {
        Scalar scalar = Make(Scalar::kText);
        scalar.text.swap(Real(masked));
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

    bool key(string_t& masked) override {
        string_t& key = Real(masked);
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
        Take(std::move(scalar));
        if (secret_) WipeString(scalar.text);  // unless kept, or moved from
        return true;
    }
    void Take(Scalar&& scalar) {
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
    }

    // The real text of a string the parser read.
    string_t& Real(string_t& masked) { return masked_ != nullptr ? masked_->Text() : masked; }

    // to = from, the text to had wiped first.
    void Keep(Scalar& to, Scalar&& from) {
        if (secret_) WipeString(to.text);
        to = std::move(from);
    }

    // Removes key's entry, if any, its key and text wiped first.
    void Erase(const std::string& key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) return;
        if (secret_) {
            WipeString(it->first);
            if (const auto* text = std::get_if<std::string>(&it->second)) WipeString(*text);
        }
        entries_.erase(it);
    }

    void OnContainer(bool object) {
        if (depth_ == 0) {
            topIsObject_ = object;
        } else if (depth_ == 1) {
            OnTopMember(Make(Scalar::kOther), object);
        } else if (depth_ == 2 && inEntries_) {
            if (object) {
                inEntry_ = true;
                WipeTexts();
                if (secret_) {
                    for (Scalar* scalar : {&pending_.type, &pending_.encoding, &pending_.value}) {
                        WipeString(scalar->text);
                    }
                }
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

    void OnTopMember(Scalar&& scalar, bool object) {
        if (topKey_ == "format") {
            Keep(format_, std::move(scalar));
        } else if (topKey_ == "version") {
            Keep(version_, std::move(scalar));
        } else if (topKey_ == "entries") {
            if (secret_) {
                WipeOwned(entries_);
                WipeKeys(problems_);
                WipeKeys(keyProblems_);
            }
            entries_.clear();
            problems_.clear();
            keyProblems_.clear();
            entriesIsObject_ = object;
            inEntries_ = object;
        }
    }

    void OnEntryMember(Scalar&& scalar, bool list) {
        if (memberKey_ == "type") {
            Keep(pending_.type, std::move(scalar));
        } else if (memberKey_ == "encoding") {
            Keep(pending_.encoding, std::move(scalar));
        } else if (memberKey_ == "value") {
            Keep(pending_.value, std::move(scalar));
            pending_.valueIsList = list;
            WipeTexts();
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
                if (secret_ && p.texts.size() == p.texts.capacity()) {
                    // Grown by hand, so that the texts short enough to be
                    // kept inside their strings are wiped in the old block.
                    std::vector<std::string> grown;
                    grown.reserve(p.texts.empty() ? 8 : 2 * p.texts.size());
                    for (std::string& text : p.texts) {
                        grown.push_back(std::move(text));
                        WipeString(text);
                    }
                    p.texts.swap(grown);
                }
                p.texts.push_back(std::move(element->text));
            } else {
                p.firstNonText = index;  // the texts before it are still checked
            }
        }
        if (p.firstNonNumber == kNone) {
            if (element != nullptr && element->kind == Scalar::kSigned &&
                element->number >= std::numeric_limits<std::int32_t>::min() &&
                element->number <= std::numeric_limits<std::int32_t>::max()) {
                if (secret_ && p.numbers.size() == p.numbers.capacity()) {
                    std::vector<std::int32_t> grown;  // grown by hand, the old block wiped
                    grown.reserve(p.numbers.empty() ? 8 : 2 * p.numbers.size());
                    grown.assign(p.numbers.begin(), p.numbers.end());
                    WipeNumbers();
                    p.numbers.swap(grown);
                }
                p.numbers.push_back(static_cast<std::int32_t>(element->number));
            } else {
                p.firstNonNumber = index;
                WipeNumbers();
                std::vector<std::int32_t>().swap(p.numbers);
            }
        }
    }

    // Empties the pending lists of texts and of numbers, wiping them if
    // they are secret.
    void WipeTexts() {
        if (secret_) {
            for (const std::string& text : pending_.texts) WipeString(text);
        }
        pending_.texts.clear();
        WipeNumbers();
    }
    void WipeNumbers() {
        std::vector<std::int32_t>& numbers = pending_.numbers;
        if (secret_ && numbers.capacity() > 0) WipeBytes(numbers.data(), numbers.capacity() * sizeof numbers[0]);
        numbers.clear();
    }

    // How a reason names the entry being read.
    std::string Where() const {
        return secret_ ? "entry number " + std::to_string(entryNumber_) : "entry " + Quoted(entryKey_);
    }

    void Problem(const std::string& key, std::string text) {
        Erase(key);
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
                if (secret_) WipeString(text);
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
                    if (secret_) WipeString(converted);
                }
            }
            if (bad != kNone) {
                return Problem(entryKey_, where + ": element " + std::to_string(bad) +
                                              " is not a text (or holds a NUL character)");
            }
            entry = MakeTextList(p.texts, secret_);
        } else if (typeName == "int-list") {
            if (!p.valueIsList) return Problem(entryKey_, where + ": type \"int-list\" needs a list of integers");
            if (p.firstNonNumber != kNone) {
                return Problem(entryKey_,
                               where + ": element " + std::to_string(p.firstNonNumber) + " is not a 32-bit integer");
            }
            entry = MakeIntList(p.numbers, secret_);
        } else {
            return Problem(entryKey_, where + ": unknown type " + (secret_ ? std::string() : Quoted(typeName) + " ") +
                                          "(text, int, int64, text-list or int-list)");
        }
        const auto problem = problems_.find(entryKey_);
        if (problem != problems_.end()) {
            if (secret_) WipeString(problem->first);
            problems_.erase(problem);
        }
        Erase(entryKey_);  // a repeated key counts with its last value
        entries_.emplace(entryKey_, std::move(entry));
    }

    static bool TextValue(const Scalar& value, bool latin1, std::string& out) {
        if (value.kind != Scalar::kText) return false;
        if (value.text.find('\0') != std::string::npos) return false;  // a String ends at its first zero
        if (latin1) return Utf8ToLatin1(value.text, out);
        out = value.text;
        return true;
    }

    const bool secret_;
    MaskedJsonInput* const masked_;
    int depth_ = 0;
    std::size_t entryNumber_ = 0;  // of the entry being read, 1-based, in file order
    bool topIsObject_ = false;
    bool inEntries_ = false, inEntry_ = false, inList_ = false;
    bool entriesIsObject_ = false;
    std::string topKey_, entryKey_, memberKey_;
    Scalar format_, version_;
    PendingEntry pending_;
    DictionaryEntries::Owned entries_;
    std::map<std::string, std::string> problems_;     // key -> what is wrong with its entry
    std::map<std::string, std::string> keyProblems_;  // keys that no entry may have
    std::string syntaxError_;
};

// ---- the quick reader ----
//
// Reads a document that is well formed and every entry of which is right
// straight into the entries in one pass over the text, keeping no index of
// it: a list is the marks of where its elements start in the text itself,
// which becomes the lists' block (escapes are undone in place: a text never
// grows by it). A member given twice counts with its last value, as in
// the careful reader. Names of members, types, the format and the
// encoding are compared as the careful reader sees them, escapes undone.
// At the first thing it does not expect — a syntax error, a value that is
// not an integer where one is read, an entry of the wrong shape, anything
// after the document — it gives up, and the careful reader
// (DocumentReader) gives the verdict and the message. So what it accepts
// is a part of what the careful reader accepts, with the same entries.

// A dictionary file nests four levels deep (document, entries, entry,
// list); a deeper one is refused.
constexpr int kMaxNesting = 32;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Converts text whose characters are all U+0000..U+00FF in place; answers
// its new length.
std::size_t Latin1InPlace(char* text, std::size_t size) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < size; ++r, ++w) {
        const unsigned char c = static_cast<unsigned char>(text[r]);
        text[w] = c < 0x80 ? static_cast<char>(c)
                           : static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++r]) & 0x3F));
    }
    return w;
}

// The text of a checked string whose inside begins at r, escapes undone,
// written from w on; answers the end of what it wrote, and r is left at
// the closing quote.
char* UnescapeText(const char*& r, char* w) {
    while (*r != '"') {
        if (*r == '\\') {
            r = Unescape(r + 1, w);
        } else {
            *w++ = *r++;
        }
    }
    return w;
}

// What a string token holds, found while it is checked.
struct TextFacts {
    bool escaped = false;  // holds escapes
    bool nul = false;      // holds U+0000
    bool latin1 = true;    // every character is U+0000..U+00FF
};

class QuickReader {
public:
    // What it reads stays in the text (nothing is copied), so a refused
    // deciphered document leaves nothing behind but the text itself.
    explicit QuickReader(std::shared_ptr<ListStore> store)
        : store_(std::move(store)), p_(store_->Begin()), end_(store_->End()) {}
    QuickReader(const QuickReader&) = delete;
    QuickReader& operator=(const QuickReader&) = delete;

    bool Read(DictionaryEntries& out) {
        // The text as a whole is checked as UTF-8 once, so texts are taken
        // as they stand.
        if (static_cast<std::size_t>(end_ - p_) > DictionaryEntries::kLargestDocument) return false;
        if (!simdjson::validate_utf8(p_, static_cast<std::size_t>(end_ - p_))) return false;
        bool formatSeen = false, versionSeen = false, entriesSeen = false;
        if (!Take('{')) return false;
        if (!Take('}')) {
            do {
                Word name;
                if (!ReadWord(name) || !Take(':')) return false;
                // A member given again counts with its last value, as in the
                // careful reader; each one read must be right.
                if (name.text == "format") {
                    Word format;
                    if (!ReadWord(format) || format.text != kFormat) return false;
                    formatSeen = true;
                } else if (name.text == "version") {
                    std::int64_t version = 0;
                    if (!Integer(version) || version != kVersion) return false;
                    versionSeen = true;
                } else if (name.text == "entries") {
                    // What an earlier one held stays in the text, unused.
                    slots_.clear();
                    if (!ReadEntries()) return false;
                    entriesSeen = true;
                } else if (!Skip(1)) {
                    return false;
                }
            } while (Take(','));
            if (!Take('}')) return false;
        }
        Blank();
        if (p_ != end_ || !formatSeen || !versionSeen || !entriesSeen) return false;
        Terminate();
        out = DictionaryEntries(store_, std::move(slots_), std::move(pool_));
        return true;
    }

private:
    // What an entry's "value" member held.
    struct Value {
        enum Kind { kNone, kText, kNumber, kTexts, kNumbers, kEmptyList } kind = kNone;
        std::string_view text;  // its inside, escapes not undone
        TextFacts facts;        // of the text, or all of a list's texts
        std::int64_t number = 0;
        const char* digits = nullptr;  // where the number starts
        std::uint32_t list = 0;        // the list's place in the pool
        std::size_t size = 0;
    };
    using Slot = DictionaryEntries::Slot;
    // A text entry whose text is to be converted from latin-1 when it is
    // terminated; the flags of a list of texts, beside its size.
    static constexpr std::uint32_t kLatin1TextKind = 5;
    static constexpr std::uint32_t kListEscaped = 1u << 31, kListLatin1 = 1u << 30;
    static constexpr std::uint32_t kListSize = kListLatin1 - 1;
    std::uint32_t OffsetOf(const char* p) const { return static_cast<std::uint32_t>(p - store_->Begin()); }
    void AddSlot(const char* key, std::uint32_t kind, std::uint32_t value) {
        slots_.push_back(Slot{OffsetOf(key) | (kind << DictionaryEntries::kOffsetBits), value});
    }

    void Blank() {
        while (p_ < end_ && IsJsonSpace(*p_)) ++p_;
    }
    bool Take(char c) {
        Blank();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // A string token, checked: its inside (escapes not undone) and facts.
    bool String(std::string_view& out, TextFacts& facts) {
        Blank();
        if (p_ >= end_ || *p_ != '"') return false;
        const char* begin = ++p_;
        for (;;) {
            SkipPlainBytes();
            if (p_ >= end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                facts.escaped = true;
                if (!Escape(facts)) return false;
                continue;
            }
            if (c >= 0x80) {
                // U+0080..U+00FF are C2 or C3 and one more byte (the text is UTF-8).
                if (c == 0xC2 || c == 0xC3) {
                    p_ += 2;
                    continue;
                }
                facts.latin1 = false;
            }
            ++p_;
        }
        out = std::string_view(begin, static_cast<std::size_t>(p_ - begin));
        ++p_;
        return true;
    }
    // Moves p_ past whole runs of eight bytes that are all printable ASCII
    // other than '"' and '\\' (the bytes a string's loop passes over as they
    // are), eight at a time.
    void SkipPlainBytes() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        auto anyZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
        while (end_ - p_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p_, sizeof v);
            const std::uint64_t special = anyZero(v ^ (kOnes * '"')) | anyZero(v ^ (kOnes * '\\')) |
                                          ((v - kOnes * 0x20) & ~v & kHighs) | (v & kHighs);
            if (special != 0) return;
            p_ += 8;
        }
    }
    // The escape at p_ (its backslash), checked as JSON reads it: one of
    // \" \\ \/ \b \f \n \r \t, or \uXXXX, a surrogate only as a pair.
    bool Escape(TextFacts& facts) {
        if (end_ - p_ < 2) return false;
        switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': p_ += 2; return true;
        case 'u': break;
        default: return false;
        }
        if (end_ - p_ < 6) return false;
        const long code = Hex4(p_ + 2);
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
        p_ += 6;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            const long low = Hex4(p_ + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            p_ += 6;
        }
        if (code == 0) facts.nul = true;
        if (code > 0xFF) facts.latin1 = false;
        return true;
    }
    // A string token read to be compared with the names the reader knows
    // (of members, types, the format, the encoding): its text as the
    // careful reader sees it, escapes undone into a buffer of the caller's
    // when it holds any. A text longer than any known name reads as the
    // empty text, which none equals either.
    struct Word {
        static constexpr std::size_t kLongest = 16;  // more than any known name ("tolv-dictionary": 15)
        Word() = default;
        Word(const Word&) = delete;
        Word& operator=(const Word&) = delete;
        // The text may be a deciphered one's: nothing of it is left behind.
        ~Word() {
            if (text.data() == bytes) WipeBytes(bytes, sizeof bytes);
        }
        char bytes[kLongest + 4];  // and one more character of UTF-8
        std::string_view text;
    };
    bool ReadWord(Word& out) {
        TextFacts facts;
        if (!String(out.text, facts)) return false;
        if (facts.escaped) UndoEscapes(out);
        return true;
    }
    // The word's text, which holds escapes, undone into its buffer.
    static void UndoEscapes(Word& out) {
        const char* r = out.text.data();
        const char* const end = r + out.text.size();
        char* w = out.bytes;
        while (r < end) {
            if (w > out.bytes + Word::kLongest) {
                WipeBytes(out.bytes, sizeof out.bytes);
                out.text = std::string_view();
                return;
            }
            if (*r == '\\') {
                r = Unescape(r + 1, w);
            } else {
                *w++ = *r++;
            }
        }
        out.text = std::string_view(out.bytes, static_cast<std::size_t>(w - out.bytes));
    }
    // An integer that fits 64 bits signed, as JSON writes it (no leading
    // zeros, no fraction or exponent).
    bool Integer(std::int64_t& out) {
        Blank();
        const char* digits = p_ < end_ && *p_ == '-' ? p_ + 1 : p_;
        if (digits >= end_ || *digits < '0' || *digits > '9') return false;
        if (*digits == '0' && digits + 1 < end_ && digits[1] >= '0' && digits[1] <= '9') return false;
        const auto [at, fault] = std::from_chars(p_, end_, out);
        if (fault != std::errc()) return false;
        if (at < end_ && (*at == '.' || *at == 'e' || *at == 'E')) return false;
        p_ = at;
        return true;
    }

    // Reads the value of a member that is not read (at nesting level
    // depth) to its end, checking it as the careful reader would.
    bool Skip(int depth) {
        Blank();
        if (p_ >= end_) return false;
        const char c = *p_;
        if (c == '"') {
            std::string_view text;
            TextFacts facts;
            return String(text, facts);
        }
        if (c == '{' || c == '[') {
            if (depth + 1 > kMaxNesting) return false;
            ++p_;
            const char close = c == '{' ? '}' : ']';
            if (Take(close)) return true;
            do {
                std::string_view key;
                TextFacts facts;
                if (c == '{' && (!String(key, facts) || !Take(':'))) return false;
                if (!Skip(depth + 1)) return false;
            } while (Take(','));
            return Take(close);
        }
        for (const std::string_view word : {"true", "false", "null"}) {
            if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
                p_ += word.size();
                return true;
            }
        }
        return Number();
    }
    // Any number as JSON writes it that a double holds (the careful reader
    // refuses one beyond, such as 1e400).
    bool Number() {
        const char* begin = p_;
        auto digits = [&] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > from;
        };
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            integer = false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            integer = false;
        }
        std::int64_t whole = 0;
        if (integer && std::from_chars(begin, p_, whole).ec == std::errc()) return true;
        const std::string token(begin, p_);
        return std::isfinite(std::strtod(token.c_str(), nullptr));
    }

    bool ReadEntries() {
        if (!Take('{')) return false;
        if (Take('}')) return true;
        do {
            std::string_view key;
            TextFacts facts;
            if (!String(key, facts) || facts.nul || !Take(':')) return false;
            if (!ReadEntry(key.data())) return false;
        } while (Take(','));
        return Take('}');
    }

    // One entry, stored under the key whose text starts at key.
    bool ReadEntry(const char* key) {
        if (!Take('{')) return false;
        bool typeSeen = false, encodingSeen = false;
        Word typeWord;
        Value value;
        if (Take('}')) return false;
        do {
            Word name;
            if (!ReadWord(name) || !Take(':')) return false;
            // A member given again counts with its last value.
            if (name.text == "type") {
                if (!ReadWord(typeWord)) return false;
                typeSeen = true;
            } else if (name.text == "encoding") {
                Word encoding;
                if (!ReadWord(encoding) || encoding.text != kLatin1) return false;
                encodingSeen = true;
            } else if (name.text == "value") {
                // An earlier list's marks stay in the pool, unused.
                value = Value();
                if (!ReadValue(value)) return false;
            } else if (!Skip(3)) {
                return false;
            }
        } while (Take(','));
        if (!Take('}') || !typeSeen) return false;
        const std::string_view type = typeWord.text;
        const bool latin1 = encodingSeen;
        const bool list = value.kind == Value::kEmptyList;
        if (type == "text") {
            if (value.kind != Value::kText || value.facts.nul || (latin1 && !value.facts.latin1)) return false;
            AddSlot(key, latin1 ? kLatin1TextKind : 0, OffsetOf(value.text.data()));
        } else if (type == "int") {
            if (value.kind != Value::kNumber || value.number < std::numeric_limits<std::int32_t>::min() ||
                value.number > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            AddSlot(key, 1, static_cast<std::uint32_t>(static_cast<std::int32_t>(value.number)));
        } else if (type == "int64") {
            if (value.kind != Value::kNumber) return false;
            AddSlot(key, 2, OffsetOf(value.digits));
        } else if (type == "text-list") {
            if (value.kind != Value::kTexts && !list) return false;
            if (value.facts.nul || (latin1 && !value.facts.latin1)) return false;
            pool_[value.list] |= (value.facts.escaped ? kListEscaped : 0) | (latin1 ? kListLatin1 : 0);
            AddSlot(key, 3, value.list);
        } else if (type == "int-list") {
            if (value.kind != Value::kNumbers && !list) return false;
            AddSlot(key, 4, value.list);
        } else {
            return false;
        }
        return true;
    }

    bool ReadValue(Value& value) {
        Blank();
        if (p_ >= end_) return false;
        if (*p_ == '"') {
            value.kind = Value::kText;
            return String(value.text, value.facts);
        }
        if (*p_ != '[') {
            value.kind = Value::kNumber;
            value.digits = p_;
            return Integer(value.number);
        }
        ++p_;
        value.kind = Value::kEmptyList;
        // The list's size goes first, then the marks.
        value.list = static_cast<std::uint32_t>(pool_.size());
        pool_.push_back(0);
        if (Take(']')) return true;
        do {
            Blank();
            if (p_ >= end_) return false;
            const std::uint32_t at = OffsetOf(p_);
            if (*p_ == '"') {
                if (value.kind == Value::kNumbers) return false;
                value.kind = Value::kTexts;
                std::string_view text;
                if (!String(text, value.facts)) return false;
                if (value.size % kListStride == 0) pool_.push_back(at + 1);
            } else {
                if (value.kind == Value::kTexts) return false;
                value.kind = Value::kNumbers;
                std::int64_t number = 0;
                if (!Integer(number) || number < std::numeric_limits<std::int32_t>::min() ||
                    number > std::numeric_limits<std::int32_t>::max()) {
                    return false;
                }
                if (value.size % kListStride == 0) pool_.push_back(at);
            }
            ++value.size;
        } while (Take(','));
        pool_[value.list] = static_cast<std::uint32_t>(value.size);
        return Take(']');
    }

    // Each key and text read ends at its closing quote, which becomes its
    // terminator. Escapes are undone and latin-1 texts converted in place,
    // and the bytes a text no longer needs are zeroed. Answers where the
    // closing quote was. escaped: the text may hold escapes.
    static char* Terminate(char* p, const char* end, bool latin1, bool escaped = true) {
        char* close = static_cast<char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        char* textEnd = close;
        if (escaped && std::memchr(p, '\\', static_cast<std::size_t>(close - p)) != nullptr) {
            const char* r = p;
            textEnd = UnescapeText(r, p);
            close = const_cast<char*>(r);
        }
        if (latin1) textEnd = p + Latin1InPlace(p, static_cast<std::size_t>(textEnd - p));
        std::memset(textEnd, 0, static_cast<std::size_t>(close - textEnd) + 1);
        return close;
    }
    void Terminate() {
        char* base = store_->Writable();
        const char* end = base + (end_ - store_->Begin());
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            Slot& slot = slots_[s];
            Terminate(base + (slot.key & DictionaryEntries::kOffsetMask), end, false);
            const std::uint32_t kind = slot.key >> DictionaryEntries::kOffsetBits;
            if (kind == 0 || kind == kLatin1TextKind) {
                Terminate(base + slot.value, end, kind == kLatin1TextKind);
                slot.key &= DictionaryEntries::kOffsetMask;
            } else if (kind == 3) {
                std::uint32_t& header = pool_[slot.value];
                const bool latin1 = (header & kListLatin1) != 0;
                const bool escaped = (header & kListEscaped) != 0;
                const std::size_t size = header & kListSize;
                header = static_cast<std::uint32_t>(size);
                if (size == 0) continue;
                char* p = base + pool_[slot.value + 1];
                for (std::size_t i = 0; i < size; ++i) {
                    char* close = Terminate(p, end, latin1, escaped);
                    if (i + 1 < size) {
                        p = static_cast<char*>(std::memchr(close + 1, '"', static_cast<std::size_t>(end - close - 1))) +
                            1;
                    }
                }
            }
        }
    }

    std::shared_ptr<ListStore> store_;
    const char* p_;
    const char* end_;
    DictionaryEntries::Slots slots_;
    DictionaryEntries::Pool pool_;
};

}  // namespace

void WipeEntries(DictionaryEntries& entries) { entries.Wipe(); }

bool EncodeDictionaryDocument(const DictionaryEntries& entries, std::string& text, std::string* error, bool secret) {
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
        if (!IsUtf8(key)) {
            if (secret) WipeString(out);
            return Fail(error, "the key " + Quoted(Latin1ToUtf8(key)) + " is not UTF-8 text");
        }
        if (secret) EnsureRoom(out, LargestEntrySize(key, entry));
        out += "    ";
        AppendQuoted(out, key);
        out += ": ";
        AppendEntry(out, entry);
        out += --left > 0 ? ",\n" : "\n";
    }
    if (secret) EnsureRoom(out, 16);
    if (!entries.empty()) out += "  }";
    out += "\n}\n";
    text.swap(out);
    return true;
}

bool DecodeDictionaryDocumentQuickly(std::string text, DictionaryEntries& out) {
    QuickReader reader(std::make_shared<ListStore>(std::move(text), false));
    return reader.Read(out);
}

namespace {

bool ReadCarefully(const std::string& text, DictionaryEntries& out, std::string* error, bool secret, bool masked) {
    const std::size_t deep = JsonTooDeepAt(text, kMaxNesting);
    if (deep != std::string::npos) {
        return Fail(error, "not a dictionary file: nested more than " + std::to_string(kMaxNesting) +
                               " levels deep at byte " + std::to_string(deep + 1));
    }
    bool parsed = false;
    if (masked) {
        // The parser's buffers are never wiped: it reads only the mask.
        MaskedJsonInput input(text);
        DocumentReader reader(secret, &input);
        parsed =
            Json::sax_parse(input.begin(), input.end(), &reader, nlohmann::json::input_format_t::json, true, false);
        return reader.Finish(parsed, text.find('\0'), out, error);
    }
    DocumentReader reader(secret);
    parsed = Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    // The parse ends at a NUL character as at the end of the text; no JSON
    // text holds one outside a string, so one there is after the document.
    return reader.Finish(parsed, text.find('\0'), out, error);
}

}  // namespace

bool DecodeDictionaryDocumentCarefully(const std::string& text, DictionaryEntries& out, std::string* error,
                                       bool secret) {
    return ReadCarefully(text, out, error, secret, secret);
}

bool DecodeDictionaryDocumentCarefullyUnmasked(const std::string& text, DictionaryEntries& out, std::string* error) {
    return ReadCarefully(text, out, error, true, false);
}

bool DecodeDictionaryDocument(std::string text, DictionaryEntries& out, std::string* error, bool secret) {
    // The text becomes the block the lists read point into (wiped when
    // freed if it was deciphered).
    auto store = std::make_shared<ListStore>(std::move(text), secret);
    {
        QuickReader reader(store);
        if (reader.Read(out)) return true;
    }
    // Refused or unusual: read again the careful way, which finds the
    // first fault in the order a person fixing the file meets them.
    return DecodeDictionaryDocumentCarefully(store->Bytes(), out, error, secret);
}

}  // namespace TolvHost
