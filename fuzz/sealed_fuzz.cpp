// The sealed-envelope opener. The first byte picks the path:
// even: the rest is an envelope opened under a fixed key (a key cost
//   inside what a load accepts is lowered to the minimum, so that a run
//   takes microseconds, not a second; a cost above it stays and must be
//   refused unopened);
// odd: the rest is a plain document sealed under the key, opened again
//   and decoded as a deciphered document, as a load does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/json_dictionary.h"
#include "host/state_cipher.h"

namespace {

constexpr std::uint64_t kOpsSensitive = 4;           // crypto_pwhash_OPSLIMIT_SENSITIVE
constexpr std::uint64_t kMemSensitive = 1ull << 30;  // crypto_pwhash_MEMLIMIT_SENSITIVE

std::uint64_t Le64(const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

void PutLe64(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

const TolvHost::SecretKey& Key() {
    static TolvHost::SecretKey* key = [] {
        auto* k = new TolvHost::SecretKey;
        k->Assign("fuzzing key", 11);
        return k;
    }();
    return *key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const TolvHost::CipherSettings settings = TolvHost::CipherSettings::Minimum();
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string plain = "untouched";
    std::string error;
    if ((data[0] & 1) == 0) {
        if (rest.size() >= 28) {
            const std::uint64_t ops = Le64(rest, 12), mem = Le64(rest, 20);
            if (ops >= 1 && ops <= kOpsSensitive && mem >= settings.memLimit && mem <= kMemSensitive) {
                PutLe64(rest, 12, settings.opsLimit);
                PutLe64(rest, 20, settings.memLimit);
            }
        }
        if (TolvHost::OpenDocument(rest, Key(), settings, plain, &error)) std::abort();  // no tag is forged
        if (plain != "untouched" || error.empty()) std::abort();
        return 0;
    }
    std::string envelope;
    if (!TolvHost::SealDocument(rest, Key(), settings, envelope, &error)) return 0;
    if (!TolvHost::IsSealed(envelope) || !TolvHost::OpenDocument(envelope, Key(), settings, plain, &error) ||
        plain != rest) {
        std::abort();
    }
    TolvHost::JsonDictionary::Entries entries;
    TolvHost::JsonDictionary::DecodeDocument(plain, entries, &error, true);
    return 0;
}
