/*
 * Turns a plain document into a sealed envelope and back with libsodium. Sealing writes a 68-byte
 * header, stretches the key text over the header's salt and encrypts the document with that header
 * as associated data. Opening checks the header field by field, derives the key again from the
 * costs and salt stored there, then decrypts. Both build their result in a local string and swap
 * it into the caller's only on success. Key material is wiped on the way out, failures included.
 */
#include "host/state_cipher.h"
#include "platform/heap.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

namespace TolvHost {

namespace {

// Header layout (integers little-endian):
//   0  8  magic "TOLVSEAL"
//   8  1  envelope version (1)
//   9  1  key derivation: 1 = Argon2id v1.3
//  10  1  cipher: 1 = XChaCha20-Poly1305 (IETF)
//  11  1  zero
//  12  8  opslimit
//  20  8  memlimit (bytes)
//  28 16  salt
//  44 24  nonce
//  68     ciphertext (the plain document and its 16-byte tag)
constexpr unsigned char kEnvelopeVersion = 1;
constexpr unsigned char kKdfArgon2id13 = 1;
constexpr unsigned char kCipherXChaCha20Poly1305 = 1;
constexpr std::size_t kOpsAt = 12;
constexpr std::size_t kMemAt = 20;
constexpr std::size_t kSaltAt = 28;
constexpr std::size_t kNonceAt = 44;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Salt and nonce fill the header's tail: 44 - 28 = 16 bytes and 68 - 44 = 24 bytes. A libsodium
// size that differed would shift the layout, so the build stops instead.
static_assert(crypto_pwhash_SALTBYTES == kNonceAt - kSaltAt, "salt size");
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSealedHeaderSize - kNonceAt, "nonce size");

// Always false, so a caller can record the reason and refuse in one statement; a null error drops
// the text.
bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Shifts rather than copies memory, so the file bytes don't depend on the machine's byte order:
// 0x0102 is stored as 02 01 and then six zeros.
void PutU64(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t GetU64(const unsigned char* at) {
    std::uint64_t value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one; the reverse of
    // PutU64.
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// Wipes the derived key however the caller leaves.
struct DerivedKey {
    unsigned char bytes[kKeyBytes];
    ~DerivedKey() { sodium_memzero(bytes, sizeof bytes); }
};

#if defined(__GNUC__)
#define TOLV_NOINLINE __attribute__((noinline))
#else
#define TOLV_NOINLINE __declspec(noinline)
#endif

// The derivation's own stack frames (its hash state) keep bytes of the key
// text after it returns; a frame of this size, called from the same depth,
// overwrites them.
TOLV_NOINLINE void WipeStackBelowCaller() {
    unsigned char frames[64 * 1024];
    sodium_memzero(frames, sizeof frames);
}

bool Derive(const SecretKey& key, const unsigned char* salt, std::uint64_t ops, std::size_t mem, DerivedKey& out) {
    const bool derived = crypto_pwhash(out.bytes, sizeof out.bytes, reinterpret_cast<const char*>(key.Data()),
                                       key.Size(), salt, ops, mem, crypto_pwhash_ALG_ARGON2ID13) == 0;
    // Runs before the result is looked at, so a failed derivation has its stack overwritten too.
    WipeStackBelowCaller();
    return derived;
}

}  // namespace

CipherSettings CipherSettings::Interactive() {
    return CipherSettings{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

CipherSettings CipherSettings::Minimum() {
    return CipherSettings{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

SecretKey::~SecretKey() { Clear(); }

void SecretKey::Assign(const char* text, std::size_t size) {
    // Frees the old bytes before text is read, so text must not point into this key. If the
    // allocation below throws, the key is left empty and consistent.
    Clear();
    if (text == nullptr || size == 0) return;
    bytes_ = new unsigned char[size];
    std::memcpy(bytes_, text, size);
    size_ = size;
}

void SecretKey::Clear() {
    if (bytes_ != nullptr) {
        // Must precede both delete[] and the reset of size_, which says how many bytes to wipe.
        sodium_memzero(bytes_, size_);
        delete[] bytes_;
    }
    bytes_ = nullptr;
    size_ = 0;
}

bool SameKey(const SecretKey& a, const SecretKey& b) {
    if (a.Size() != b.Size()) return false;
    // sodium_memcmp takes one length for both sides, hence the size check above. Two empty keys
    // are equal without handing it their null pointers.
    return a.Size() == 0 || sodium_memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

bool CipherAvailable() {
    // Initialised once, even when several threads arrive together. sodium_init answers 1 if the
    // library was ready already, which counts as success; a failure is remembered and not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void WipeText(std::string& text) { TolvPlatform::WipeText(text); }

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) sodium_memzero(data, size);
}

bool IsSealed(const std::string& file) {
    return file.size() >= sizeof kSealedMagic && std::memcmp(file.data(), kSealedMagic, sizeof kSealedMagic) == 0;
}

bool SealDocument(const std::string& plain, const SecretKey& key, const CipherSettings& settings, std::string& envelope,
                  std::string* error) {
    if (!CipherAvailable()) return Fail(error, "the cipher library cannot be initialised");
    // Sized once for everything, so header stays valid throughout: a 3-byte document takes 68 + 3
    // + 16 = 87 bytes. The zero fill also supplies header byte 11, which OpenDocument requires to
    // be zero.
    std::string out(kSealedHeaderSize + plain.size() + kTagBytes, '\0');
    unsigned char* header = reinterpret_cast<unsigned char*>(&out[0]);
    std::memcpy(header, kSealedMagic, sizeof kSealedMagic);
    header[8] = kEnvelopeVersion;
    header[9] = kKdfArgon2id13;
    header[10] = kCipherXChaCha20Poly1305;
    PutU64(header + kOpsAt, settings.opsLimit);
    PutU64(header + kMemAt, settings.memLimit);
    // Drawn anew on each call, so sealing the same document twice under one key gives different
    // envelopes.
    randombytes_buf(header + kSaltAt, kNonceAt - kSaltAt);
    randombytes_buf(header + kNonceAt, kSealedHeaderSize - kNonceAt);

    DerivedKey derived;
    if (!Derive(key, header + kSaltAt, settings.opsLimit, settings.memLimit, derived)) {
        return Fail(error, "cannot derive the key (not enough memory for the key derivation?)");
    }
    unsigned long long sealedSize = 0;
    // The header goes in as associated data, so every field of it must be final by now.
    crypto_aead_xchacha20poly1305_ietf_encrypt(header + kSealedHeaderSize, &sealedSize,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               header, kSealedHeaderSize, nullptr, header + kNonceAt, derived.bytes);
    envelope.swap(out);
    return true;
}

bool OpenDocument(const std::string& envelope, const SecretKey& key, const CipherSettings& settings, std::string& plain,
                  std::string* error) {
    if (!CipherAvailable()) return Fail(error, "the cipher library cannot be initialised");
    if (!IsSealed(envelope)) return Fail(error, "not an enciphered file");
    if (envelope.size() < kSealedHeaderSize) return Fail(error, "the enciphered file is truncated");
    const unsigned char* header = reinterpret_cast<const unsigned char*>(envelope.data());
    if (header[8] != kEnvelopeVersion) {
        return Fail(error, "enciphered file of version " + std::to_string(header[8]) + "; this program reads version " +
                               std::to_string(kEnvelopeVersion));
    }
    if (header[9] != kKdfArgon2id13 || header[10] != kCipherXChaCha20Poly1305 || header[11] != 0) {
        return Fail(error, "enciphered with an unknown method");
    }
    const std::uint64_t ops = GetU64(header + kOpsAt);
    const std::uint64_t mem = GetU64(header + kMemAt);
    // The ceiling is the larger of the caller's setting and the SENSITIVE cost, so files sealed
    // with these same settings stay readable even above SENSITIVE. The check comes before Derive,
    // which would otherwise spend whatever the header asks for.
    const std::uint64_t maxOps = std::max<std::uint64_t>(settings.opsLimit, crypto_pwhash_OPSLIMIT_SENSITIVE);
    const std::uint64_t maxMem = std::max<std::uint64_t>(settings.memLimit, crypto_pwhash_MEMLIMIT_SENSITIVE);
    if (ops < crypto_pwhash_OPSLIMIT_MIN || mem < crypto_pwhash_MEMLIMIT_MIN || ops > maxOps || mem > maxMem) {
        return Fail(error, "enciphered with key derivation costs outside the accepted range");
    }
    const std::size_t sealedSize = envelope.size() - kSealedHeaderSize;
    // Keeps the subtraction below from wrapping: an 83-byte file leaves 15 bytes, less than a tag.
    // At 84 bytes the document is empty, which is valid.
    if (sealedSize < kTagBytes) return Fail(error, "wrong key or damaged file");

    DerivedKey derived;
    // The cast loses nothing: mem is at most maxMem, which fits std::size_t.
    if (!Derive(key, header + kSaltAt, ops, static_cast<std::size_t>(mem), derived)) {
        return Fail(error, "cannot derive the key (not enough memory for the key derivation?)");
    }
    std::string opened(sealedSize - kTagBytes, '\0');
    unsigned long long openedSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(&opened[0]), &openedSize, nullptr,
                                                   header + kSealedHeaderSize, sealedSize, header, kSealedHeaderSize,
                                                   header + kNonceAt, derived.bytes) != 0) {
        return Fail(error, "wrong key or damaged file");
    }
    opened.resize(static_cast<std::size_t>(openedSize));
    // Wipes the caller's previous text before the swap, as its buffer would otherwise be freed
    // with opened still holding it.
    WipeText(plain);
    plain.swap(opened);
    return true;
}

}  // namespace TolvHost
