// JsonDictionary: the reference IDictionary, type "Dictionary".
//
// Entries are typed: text, 32-bit integer, 8-byte integer, list of texts,
// list of 32-bit integers; storing under a key replaces whatever was there.
// SaveState writes all entries as a JSON document a person can read and
// edit (host/dictionary_file_format.md), enciphered when a key is set;
// LoadState replaces all entries with a file's, or changes nothing.
//
// Getters answer false and leave their output untouched for an absent key
// or an entry of another type. GetValueType answers kValueTypeNone (-1)
// for an absent key or a list entry.
//
// Not thread-safe: one thread at a time (the host's or the node's).
// Failures of LoadState/SaveState answer false, keep the reason (file and
// problem) as the last error and write it to the host's log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "host/dictionary_document.h"
#include "host/file_logger.h"
#include "host/host_object.h"
#include "host/state_cipher.h"

namespace TolvHost {

using TolvWorkFlow::IntArray;

class StateHandOver;

class JsonDictionary : public HostObject<TolvWorkFlow::IDictionary> {
public:
    using Entry = DictionaryEntry;
    using Entries = DictionaryEntries;

    // log is not owned and may be null. settings apply to later saves.
    JsonDictionary(LogSink* log, Ownership ownership, const CipherSettings& settings = CipherSettings::Interactive());
    // Wipes what it holds if it is sensitive (see Sensitive).
    ~JsonDictionary() override;

    // Clears all entries (the key stays).
    bool ResetState() override;
    bool LoadState(const String& path) override;
    bool SaveState(const String& path) override;
    // Copies the key for later loads and saves; the empty text turns
    // enciphering off. With a key set, only enciphered files load; without
    // one, only plain files. False only when the cipher library is missing.
    bool SetEncryptionKey(const String& key) override;

    bool SetIntList(const String& key, const IntArray& list) override;
    bool SetStringList(const String& key, const StringArray& list) override;
    bool SetString(const String& key, const String& value) override;
    bool GetIntList(const String& key, IntArray& out) override;
    bool GetStringList(const String& key, StringArray& out) override;
    bool GetString(const String& key, String& out) override;
    bool GetEightByteValue(const String& key, std::int64_t& out) override;
    bool GetInt(const String& key, std::int32_t& out) override;
    std::int32_t GetValueType(const String& key) override;
    // Drops all entries (the key stays): what a dictionary holds after a
    // transfer is not relied upon.
    bool EndStateTransfer() override;

    // Host side: typed setters the IDictionary interface lacks.
    void SetInt(const std::string& key, std::int32_t value);
    void SetEightByteValue(const std::string& key, std::int64_t value);
    const Entries& AllEntries() const { return entries_; }
    bool HasKey() const { return !key_.Empty(); }
    // Whether the last LoadState failed only for want of a key: the file is
    // enciphered and no key is set. Cleared by every LoadState.
    bool LastLoadNeededKey() const { return loadNeededKey_; }
    void SetCipherSettings(const CipherSettings& settings) { settings_ = settings; }
    // Moves all entries out into out (the dictionary is left empty); what
    // out held is dropped as the dictionary drops its own.
    void TakeEntries(Entries& out);
    // Once a key is set or a sealed file loaded, the dictionary is sensitive
    // for its life: every key, text and list it drops (replaced, reset,
    // transferred or with the dictionary) is wiped when freed, and so is
    // the deciphered text of a load.
    bool Sensitive() const { return sensitive_; }
    // LoadState first asks handOver (not owned; null: none) for the entries
    // of the file it is to load.
    void SetHandOver(StateHandOver* handOver) { handOver_ = handOver; }

    // What the last successful save could not keep of the file it replaced
    // (owner, other hard links; see Files::ReplaceFileAtomically), "" when
    // all was kept. Also written to the log.
    const std::string& LastSaveNotice() const { return lastSaveNotice_; }

    // The file document (see host/dictionary_document.h).
    static bool EncodeDocument(const Entries& entries, std::string& text, std::string* error) {
        return EncodeDictionaryDocument(entries, text, error);
    }
    static bool DecodeDocument(std::string text, Entries& out, std::string* error, bool secret = false) {
        return DecodeDictionaryDocument(std::move(text), out, error, secret);
    }

private:
    bool Failed(const std::string& problem);
    // Empties entries, wiping them when sensitive.
    void Drop(Entries& entries) const;
    // Stores entry under key; a replaced text is wiped when sensitive.
    void Store(const String& key, Entry entry);

    LogSink* log_;
    StateHandOver* handOver_ = nullptr;
    CipherSettings settings_;
    SecretKey key_;
    Entries entries_;
    std::string lastSaveNotice_;
    bool loadNeededKey_ = false;
    bool sensitive_ = false;
};

// The entries of one file that the host has just loaded, offered once to
// the next dictionary that loads the same path under the same key, so that
// a file read to learn what it holds is not read and deciphered again when
// its node loads it. The key copy is wiped when taken or cleared, and so
// are the entries of a sealed file when dropped. Thread-safe.
class StateHandOver {
public:
    StateHandOver() = default;
    ~StateHandOver();
    StateHandOver(const StateHandOver&) = delete;
    StateHandOver& operator=(const StateHandOver&) = delete;

    // Replaces any earlier offer.
    void Offer(const std::string& path, const SecretKey& key, JsonDictionary::Entries entries);
    // True once, with the offered entries, for the offered path text and an
    // equal key (both empty, or the same text); the offer is then gone.
    bool Take(const std::string& path, const SecretKey& key, JsonDictionary::Entries& out);
    // Drops an offer nobody took.
    void Clear();

private:
    void DropLocked();

    std::mutex mutex_;
    bool offered_ = false;
    bool sealed_ = false;
    std::string path_;
    SecretKey key_;
    JsonDictionary::Entries entries_;
};

}  // namespace TolvHost
