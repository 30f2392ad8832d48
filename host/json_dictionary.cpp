#include "host/json_dictionary.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/json_nesting.h"
#include "host/read_limits.h"
#include "platform/files.h"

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

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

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

void AppendEntry(std::string& out, const JsonDictionary::Entry& entry) {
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

    bool Finish(bool parsed, JsonDictionary::Entries& out, std::string* error) {
        if (!parsed) return Fail(error, syntaxError_);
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
        } else if (depth_ == 3 && inEntry_) {
            memberKey_.swap(key);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        constexpr int kNumberOverflow = 406;  // a number beyond what a double holds, such as 1e400
        const std::string what = e.what();
        const std::size_t close = what.find("] ");
        const std::string bare = close == std::string::npos ? what : what.substr(close + 2);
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
        problems_[key] = std::move(text);
    }

    // The checks of one entry, in the order a person fixing the file meets them.
    void FinishEntry() {
        PendingEntry& p = pending_;
        const std::string where = Where();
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
        JsonDictionary::Entry entry;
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
    JsonDictionary::Entries entries_;
    std::map<std::string, std::string> problems_;  // key -> what is wrong with its entry
    std::string syntaxError_;
};

const char* TextOf(const String& s) { return s.text != nullptr ? s.text : ""; }

// Empties a list the caller handed in and makes room for size entries in one
// Grow, so that filling it costs one copy of its block instead of one per
// growth step. The list's own step is put back as it was: it belongs to the
// list's owner. False when size does not fit a list (the list is untouched).
template <class Array>
bool EmptyWithRoomFor(Array& list, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    list.RemoveAll();
    const auto needed = static_cast<std::int32_t>(size);
    if (list.capacity < needed) {
        const std::int32_t step = list.growthStep;
        list.growthStep = needed;  // count is 0: Grow makes capacity exactly needed
        list.Grow();
        list.growthStep = step;
    }
    return true;
}

}  // namespace

bool JsonDictionary::EncodeDocument(const Entries& entries, std::string& text, std::string* error) {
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

bool JsonDictionary::DecodeDocument(const std::string& text, Entries& out, std::string* error, bool secret) {
    // A dictionary file nests four levels deep (document, entries, entry,
    // list); a deeper one is refused before it is read.
    constexpr int kMaxNesting = 32;
    const std::size_t deep = JsonTooDeepAt(text, kMaxNesting);
    if (deep != std::string::npos) {
        return Fail(error, "not a dictionary file: nested more than " + std::to_string(kMaxNesting) +
                               " levels deep at byte " + std::to_string(deep + 1));
    }
    DocumentReader reader(secret);
    const bool parsed = Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    return reader.Finish(parsed, out, error);
}

JsonDictionary::JsonDictionary(LogSink* log, Ownership ownership, const CipherSettings& settings)
    : HostObject(TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface, ownership),
      log_(log),
      settings_(settings) {}

bool JsonDictionary::Failed(const std::string& problem) {
    SetLastError(problem);
    if (log_ != nullptr) log_->Write(LogLevel::kError, "/Host/Dictionary", problem);
    return false;
}

bool JsonDictionary::ResetState() {
    entries_.clear();
    return true;
}

bool JsonDictionary::LoadState(const String& path) {
    const std::string file = TextOf(path);
    loadNeededKey_ = false;
    if (handOver_ != nullptr) {
        Entries handed;
        if (handOver_->Take(file, key_, handed)) {
            entries_.swap(handed);
            return true;
        }
    }
    std::string text;
    std::string problem;
    if (!TolvPlatform::Files::ReadRegularFile(file, ReadLimits::kDictionaryFile, text, &problem)) {
        return Failed(file + ": cannot read: " + problem);
    }
    Entries entries;
    if (IsSealed(text)) {
        if (key_.Empty()) {
            loadNeededKey_ = true;
            return Failed(file + ": the file is enciphered and no key is set");
        }
        std::string plain;
        if (!OpenDocument(text, key_, settings_, plain, &problem)) return Failed(file + ": " + problem);
        const bool decoded = DecodeDocument(plain, entries, &problem, true);
        WipeText(plain);
        if (!decoded) return Failed(file + ": enciphered content: " + problem);
    } else {
        // A key promises that the file is the one sealed under it; a plain
        // file in its place could have been put there by anyone.
        if (!key_.Empty()) return Failed(file + ": the file is not enciphered but a key is set");
        if (!DecodeDocument(text, entries, &problem)) return Failed(file + ": " + problem);
    }
    entries_.swap(entries);
    return true;
}

bool JsonDictionary::SaveState(const String& path) {
    const std::string file = TextOf(path);
    std::string text;
    std::string problem;
    if (!EncodeDocument(entries_, text, &problem)) return Failed(file + ": cannot save: " + problem);
    if (!key_.Empty()) {
        std::string envelope;
        const bool sealed = SealDocument(text, key_, settings_, envelope, &problem);
        WipeText(text);
        if (!sealed) return Failed(file + ": cannot encipher: " + problem);
        text.swap(envelope);
    }
    const std::string folder = TolvPlatform::Files::ParentDirectory(file);
    if (!folder.empty() && !TolvPlatform::Files::CreateDirectories(folder, &problem)) {
        return Failed(file + ": cannot make the folder " + folder + ": " + problem);
    }
    std::string notice;
    if (!TolvPlatform::Files::ReplaceFileAtomically(file, text.data(), text.size(), &problem, &notice)) {
        return Failed(file + ": cannot save: " + problem);
    }
    lastSaveNotice_ = notice;
    if (!notice.empty() && log_ != nullptr) log_->Write(LogLevel::kInfo, "/Host/Dictionary", file + ": " + notice);
    return true;
}

bool JsonDictionary::SetEncryptionKey(const String& key) {
    const char* text = TextOf(key);
    std::size_t size = std::char_traits<char>::length(text);
    if (size == 0) {
        key_.Clear();
        return true;
    }
    if (!CipherAvailable()) return Failed("the cipher library cannot be initialised; key refused");
    key_.Assign(text, size);
    return true;
}

bool JsonDictionary::SetIntList(const String& key, const IntArray& list) {
    std::vector<std::int32_t> values;
    if (list.count > 0 && list.items != nullptr) values.assign(list.items, list.items + list.count);
    entries_[TextOf(key)] = std::move(values);
    return true;
}

bool JsonDictionary::SetStringList(const String& key, const StringArray& list) {
    std::vector<std::string> values;
    if (list.count > 0 && list.items != nullptr) {
        values.reserve(static_cast<std::size_t>(list.count));
        for (std::int32_t i = 0; i < list.count; ++i) values.emplace_back(TextOf(list.items[i]));
    }
    entries_[TextOf(key)] = std::move(values);
    return true;
}

bool JsonDictionary::SetString(const String& key, const String& value) {
    entries_[TextOf(key)] = std::string(TextOf(value));
    return true;
}

void JsonDictionary::SetInt(const std::string& key, std::int32_t value) { entries_[key] = value; }

void JsonDictionary::SetEightByteValue(const std::string& key, std::int64_t value) { entries_[key] = value; }

bool JsonDictionary::GetIntList(const String& key, IntArray& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 4) return false;
    const auto& values = std::get<4>(it->second);
    if (!EmptyWithRoomFor(out, values.size())) return false;
    for (std::int32_t value : values) out.Append(value);
    return true;
}

bool JsonDictionary::GetStringList(const String& key, StringArray& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 3) return false;
    const auto& values = std::get<3>(it->second);
    if (!EmptyWithRoomFor(out, values.size())) return false;
    for (const std::string& value : values) out.Append(String(value.c_str()));
    return true;
}

bool JsonDictionary::GetString(const String& key, String& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 0) return false;
    out = std::get<0>(it->second).c_str();
    return true;
}

bool JsonDictionary::GetEightByteValue(const String& key, std::int64_t& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 2) return false;
    out = std::get<2>(it->second);
    return true;
}

bool JsonDictionary::GetInt(const String& key, std::int32_t& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 1) return false;
    out = std::get<1>(it->second);
    return true;
}

std::int32_t JsonDictionary::GetValueType(const String& key) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end()) return TolvWorkFlow::kValueTypeNone;
    switch (it->second.index()) {
    case 0: return TolvWorkFlow::kValueTypeText;
    case 1: return TolvWorkFlow::kValueTypeInt;
    case 2: return TolvWorkFlow::kValueTypeEightByte;
    default: return TolvWorkFlow::kValueTypeNone;
    }
}

bool JsonDictionary::EndStateTransfer() { return true; }

void JsonDictionary::TakeEntries(Entries& out) {
    out.clear();
    out.swap(entries_);
}

void StateHandOver::Offer(const std::string& path, const SecretKey& key, JsonDictionary::Entries entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    offered_ = true;
    path_ = path;
    key_.Assign(reinterpret_cast<const char*>(key.Data()), key.Size());
    entries_.swap(entries);
}

bool StateHandOver::Take(const std::string& path, const SecretKey& key, JsonDictionary::Entries& out) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!offered_ || path != path_ || !SameKey(key, key_)) return false;
    out.swap(entries_);
    entries_.clear();
    offered_ = false;
    key_.Clear();
    return true;
}

void StateHandOver::Clear() {
    JsonDictionary::Entries dropped;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        offered_ = false;
        key_.Clear();
        dropped.swap(entries_);
    }
}

}  // namespace TolvHost
