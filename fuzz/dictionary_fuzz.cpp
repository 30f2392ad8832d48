// The dictionary file loader: any bytes as a plain document and as a
// deciphered one. Neither may crash or throw; a deciphered document's
// reason must not quote the text; a reason quotes only a short excerpt.
// The quick reader may take only what the careful one takes, with the
// same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/dictionary_document.h"
#include "host/json_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TolvHost::JsonDictionary::Entries quick;
    if (TolvHost::DecodeDictionaryDocumentQuickly(text, quick)) {
        TolvHost::JsonDictionary::Entries careful;
        std::string error;
        if (!TolvHost::DecodeDictionaryDocumentCarefully(text, careful, &error) || careful != quick) std::abort();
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
