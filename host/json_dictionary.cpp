#include "host/json_dictionary.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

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

// An integer of the JSON document within [low, high].
bool ReadInteger(const Json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(high)) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (!value.is_number_integer()) return false;
    std::int64_t s = value.get<std::int64_t>();
    if (s < low || s > high) return false;
    out = s;
    return true;
}

bool ReadText(const Json& value, bool latin1, std::string& out) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return false;  // a String ends at its first zero
    if (latin1) return Utf8ToLatin1(text, out);
    out = text;
    return true;
}

bool DecodeEntry(const std::string& key, const Json& item, JsonDictionary::Entry& out, std::string* error) {
    const std::string where = "entry " + Quoted(key);
    if (!item.is_object()) return Fail(error, where + " is not an object");
    auto type = item.find("type");
    auto value = item.find("value");
    if (type == item.end() || !type->is_string()) return Fail(error, where + " has no \"type\"");
    if (value == item.end()) return Fail(error, where + " has no \"value\"");
    bool latin1 = false;
    auto encoding = item.find("encoding");
    if (encoding != item.end()) {
        if (*encoding != kLatin1) return Fail(error, where + ": unknown \"encoding\" (only \"latin-1\")");
        latin1 = true;
    }
    const std::string& typeName = type->get_ref<const std::string&>();
    constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t number = 0;
    if (typeName == "text") {
        std::string text;
        if (!ReadText(*value, latin1, text)) {
            return Fail(error, where + ": type \"text\" needs a text value without NUL characters" +
                                   (latin1 ? " and only characters U+0000..U+00FF" : ""));
        }
        out = std::move(text);
    } else if (typeName == "int") {
        if (!ReadInteger(*value, kIntMin, kIntMax, number)) {
            return Fail(error, where + ": type \"int\" needs an integer from -2147483648 to 2147483647");
        }
        out = static_cast<std::int32_t>(number);
    } else if (typeName == "int64") {
        if (!ReadInteger(*value, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), number)) {
            return Fail(error, where + ": type \"int64\" needs a 64-bit signed integer");
        }
        out = number;
    } else if (typeName == "text-list") {
        if (!value->is_array()) return Fail(error, where + ": type \"text-list\" needs a list of texts");
        std::vector<std::string> list;
        list.reserve(value->size());
        for (const Json& element : *value) {
            list.emplace_back();
            if (!ReadText(element, latin1, list.back())) {
                return Fail(error, where + ": element " + std::to_string(list.size() - 1) +
                                       " is not a text (or holds a NUL character)");
            }
        }
        out = std::move(list);
    } else if (typeName == "int-list") {
        if (!value->is_array()) return Fail(error, where + ": type \"int-list\" needs a list of integers");
        std::vector<std::int32_t> list;
        list.reserve(value->size());
        for (const Json& element : *value) {
            if (!ReadInteger(element, kIntMin, kIntMax, number)) {
                return Fail(error, where + ": element " + std::to_string(list.size()) +
                                       " is not a 32-bit integer");
            }
            list.push_back(static_cast<std::int32_t>(number));
        }
        out = std::move(list);
    } else {
        return Fail(error, where + ": unknown type " + Quoted(typeName) +
                               " (text, int, int64, text-list or int-list)");
    }
    return true;
}

// The document is written directly, in the layout nlohmann-json's dump(2)
// gives, because building the tree first costs more than the writing.
void AppendQuoted(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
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
        case 0:
            AppendText(out, std::get<0>(entry), latin1);
            break;
        case 1:
            out += std::to_string(std::get<1>(entry));
            break;
        case 2:
            out += std::to_string(std::get<2>(entry));
            break;
        case 3:
            AppendList(out, std::get<3>(entry), [&](const std::string& t) { AppendText(out, t, latin1); });
            break;
        default:
            AppendList(out, std::get<4>(entry), [&](std::int32_t n) { out += std::to_string(n); });
            break;
    }
    out += "\n    }";
}

bool DecodeParsed(const Json& document, JsonDictionary::Entries& out, std::string* error) {
    if (!document.is_object()) return Fail(error, "not a dictionary file (a JSON object is expected)");
    auto format = document.find("format");
    if (format == document.end() || *format != kFormat) {
        return Fail(error, "not a dictionary file (\"format\" is not \"" + std::string(kFormat) + "\")");
    }
    auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer()) {
        return Fail(error, "dictionary file without a \"version\"");
    }
    if (*version != kVersion) {
        return Fail(error, "dictionary file of version " + version->dump() + "; this program reads version " +
                               std::to_string(kVersion));
    }
    auto items = document.find("entries");
    if (items == document.end() || !items->is_object()) {
        return Fail(error, "dictionary file without an \"entries\" object");
    }
    JsonDictionary::Entries entries;
    for (auto it = items->begin(); it != items->end(); ++it) {
        JsonDictionary::Entry entry;
        if (!DecodeEntry(it.key(), it.value(), entry, error)) return false;
        entries.emplace_hint(entries.end(), it.key(), std::move(entry));
    }
    out.swap(entries);
    return true;
}

const char* TextOf(const String& s) { return s.text != nullptr ? s.text : ""; }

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

bool JsonDictionary::DecodeDocument(const std::string& text, Entries& out, std::string* error) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        std::size_t close = what.find("] ");
        return Fail(error, "not a JSON document: " + (close == std::string::npos ? what : what.substr(close + 2)));
    }
    return DecodeParsed(document, out, error);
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
    std::string text;
    std::string problem;
    if (!TolvPlatform::Files::ReadWholeFile(file, text, &problem)) {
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
        const bool decoded = DecodeDocument(plain, entries, &problem);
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
    if (!TolvPlatform::Files::ReplaceFileAtomically(file, text.data(), text.size(), &problem)) {
        return Failed(file + ": cannot save: " + problem);
    }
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
    out.RemoveAll();
    for (std::int32_t value : std::get<4>(it->second)) out.Append(value);
    return true;
}

bool JsonDictionary::GetStringList(const String& key, StringArray& out) {
    auto it = entries_.find(TextOf(key));
    if (it == entries_.end() || it->second.index() != 3) return false;
    out.RemoveAll();
    for (const std::string& value : std::get<3>(it->second)) out.Append(String(value.c_str()));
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
        case 0:
            return TolvWorkFlow::kValueTypeText;
        case 1:
            return TolvWorkFlow::kValueTypeInt;
        case 2:
            return TolvWorkFlow::kValueTypeEightByte;
        default:
            return TolvWorkFlow::kValueTypeNone;
    }
}

bool JsonDictionary::EndStateTransfer() { return true; }

}  // namespace TolvHost
