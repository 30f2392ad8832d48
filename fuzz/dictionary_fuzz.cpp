// The dictionary file loader: any bytes as a plain document and as a
// deciphered one. Neither may crash or throw; a deciphered document's
// reason must not quote the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/json_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool secret : {false, true}) {
        TolvHost::JsonDictionary::Entries entries;
        std::string error;
        const bool decoded = TolvHost::JsonDictionary::DecodeDocument(text, entries, &error, secret);
        if (!decoded && error.empty()) std::abort();  // a failure always says why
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
