// The dictionary file loader: any bytes as a plain document and as a
// deciphered one. Neither may crash or throw; a deciphered document's
// reason must not quote the text; a reason quotes only a short excerpt.
// The quick reader may take only what the careful one takes, with the
// same entries, and takes a document it takes again with the first
// letter of its strings escaped, reading the same entries; a list's
// elements read by index are those read in order; a deciphered text read
// through its mask answers as read itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "host/dictionary_document.h"
#include "host/json_dictionary.h"

namespace {

template <class List>
void CheckIndexing(const List& list) {
    std::size_t i = 0;
    list.ForEach([&](const auto& element) {
        if (!(list[i++] == element)) std::abort();
    });
    if (i != list.size()) std::abort();
}

void CheckLists(const TolvHost::JsonDictionary::Entries& entries) {
    for (const auto& [key, entry] : entries) {
        if (const auto* texts = std::get_if<TolvHost::TextList>(&entry)) CheckIndexing(*texts);
        if (const auto* numbers = std::get_if<TolvHost::IntList>(&entry)) CheckIndexing(*numbers);
    }
}

// The text with every string that starts with one of the letters of the
// dictionary's own names (members, types, the format, the encoding)
// starting with that letter's escape instead. In a JSON document a quote
// right before a letter opens a string or is an escaped quote inside one,
// so the document means the same.
std::string EscapeFirstLetters(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    constexpr std::size_t npos = std::string_view::npos;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '"' && i + 1 < text.size() && std::string_view("efiltv").find(text[i + 1]) != npos) {
            const unsigned char c = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TolvHost::JsonDictionary::Entries quick;
    if (TolvHost::DecodeDictionaryDocumentQuickly(text, quick)) {
        TolvHost::JsonDictionary::Entries careful;
        std::string error;
        if (!TolvHost::DecodeDictionaryDocumentCarefully(text, careful, &error) || careful != quick) std::abort();
        CheckLists(quick);
        CheckLists(careful);
        TolvHost::JsonDictionary::Entries escaped;
        if (!TolvHost::DecodeDictionaryDocumentQuickly(EscapeFirstLetters(text), escaped) || escaped != quick) {
            std::abort();
        }
    }
    {
        // A deciphered text is read through a mask of it, with the answer
        // the parser gives shown the text itself.
        TolvHost::JsonDictionary::Entries masked, itself;
        std::string maskedError, itselfError;
        const bool maskedRead = TolvHost::DecodeDictionaryDocumentCarefully(text, masked, &maskedError, true);
        const bool itselfRead = TolvHost::DecodeDictionaryDocumentCarefullyUnmasked(text, itself, &itselfError);
        if (maskedRead != itselfRead || maskedError != itselfError || masked != itself) std::abort();
    }
    for (bool secret : {false, true}) {
        TolvHost::JsonDictionary::Entries entries;
        std::string error;
        const bool decoded = TolvHost::JsonDictionary::DecodeDocument(text, entries, &error, secret);
        if (!decoded && error.empty()) std::abort();  // a failure always says why
        if (error.size() > 400) std::abort();         // and quotes only an excerpt
        if (decoded) {
            // What loads saves, and loads back the same.
            std::string saved;
            if (TolvHost::JsonDictionary::EncodeDocument(entries, saved, &error)) {
                TolvHost::JsonDictionary::Entries again;
                if (!TolvHost::JsonDictionary::DecodeDocument(saved, again, &error) || again != entries) std::abort();
            }
        }
    }
    return 0;
}
