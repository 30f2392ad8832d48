// Enciphering of dictionary files (libsodium).
//
// A key text is stretched with Argon2id (crypto_pwhash) over a random
// per-file salt into a 256-bit key, which seals the plain file document
// with XChaCha20-Poly1305 (IETF) under a random nonce. The sealed file is
// a small binary envelope (host/dictionary_file_format.md): magic, version,
// method, KDF parameters, salt and nonce, then the ciphertext. The whole
// header is bound as associated data, so any changed byte makes opening
// fail. Opening cannot tell a wrong key from a damaged file.
//
// Thread-safety: the functions share no state; SecretKey is one owner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TolvHost {

// Argon2id cost. Files carry the parameters they were sealed with, so a
// change applies to files written afterwards.
struct CipherSettings {
    std::uint64_t opsLimit;
    std::size_t memLimit;  // bytes

    // crypto_pwhash_OPSLIMIT_INTERACTIVE / MEMLIMIT_INTERACTIVE.
    static CipherSettings Interactive();
    // The smallest cost libsodium accepts; for tests and benchmarks only.
    static CipherSettings Minimum();
};

// A copy of a key text that is wiped (sodium_memzero) when replaced or
// destroyed. Never logged, never written out.
class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    void Assign(const char* text, std::size_t size);
    void Clear();
    bool Empty() const { return size_ == 0; }
    const unsigned char* Data() const { return bytes_; }
    std::size_t Size() const { return size_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// True when both hold the same key text (compared in constant time).
bool SameKey(const SecretKey& a, const SecretKey& b);

// The first bytes of a sealed file ("TOLVSEAL"; no JSON text starts so).
constexpr char kSealedMagic[8] = {'T', 'O', 'L', 'V', 'S', 'E', 'A', 'L'};
// Bytes of the header before the ciphertext.
constexpr std::size_t kSealedHeaderSize = 68;

// True when file begins with the magic of a sealed file.
bool IsSealed(const std::string& file);

// True once libsodium is ready (initialises it on first call; any thread).
bool CipherAvailable();

// Wipes the bytes of text in place, and all its room past them, and
// leaves it empty (for plain documents after use).
void WipeText(std::string& text);
// Wipes size bytes at data in a way the compiler cannot drop.
void WipeBytes(void* data, std::size_t size);

// Seals plain under key into envelope (the bytes of a sealed file). False
// with a reason when libsodium cannot (no memory for Argon2id).
bool SealDocument(const std::string& plain, const SecretKey& key, const CipherSettings& settings, std::string& envelope,
                  std::string* error);

// Opens envelope (IsSealed) into plain. Parameters above max(settings,
// libsodium's SENSITIVE cost) are refused unopened so that a doctored file
// cannot make a load take minutes or gigabytes. False with a reason:
// truncated, unknown version or method, too costly, or "wrong key or
// damaged file"; plain is then unchanged.
bool OpenDocument(const std::string& envelope, const SecretKey& key, const CipherSettings& settings, std::string& plain,
                  std::string* error);

}  // namespace TolvHost
