#include "host/json_dictionary.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "host/read_limits.h"
#include "platform/files.h"

namespace TolvHost {

namespace {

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

JsonDictionary::JsonDictionary(LogSink* log, Ownership ownership, const CipherSettings& settings)
    : HostObject(TolvWorkFlow::kDictionaryType, TolvWorkFlow::kDictionaryInterface, ownership),
      log_(log),
      settings_(settings) {}

bool JsonDictionary::Failed(const std::string& problem) {
    SetLastError(problem);
    if (log_ != nullptr) log_->Write(LogLevel::kError, "/Host/Dictionary", problem);
    return false;
}

JsonDictionary::~JsonDictionary() { Drop(entries_); }

void JsonDictionary::Drop(Entries& entries) const {
    if (sensitive_) {
        entries.Wipe();
    } else {
        entries.clear();
    }
}

void JsonDictionary::Store(const String& key, Entry entry) {
    entries_.Store(TextOf(key), std::move(entry), sensitive_);
}

bool JsonDictionary::ResetState() {
    Drop(entries_);
    return true;
}

bool JsonDictionary::LoadState(const String& path) {
    const std::string file = TextOf(path);
    loadNeededKey_ = false;
    if (handOver_ != nullptr) {
        Entries handed;
        if (handOver_->Take(file, key_, handed)) {
            entries_.swap(handed);
            Drop(handed);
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
        // The deciphered text becomes the lists' block, wiped when freed.
        sensitive_ = true;
        if (!DecodeDictionaryDocument(std::move(plain), entries, &problem, true)) {
            return Failed(file + ": enciphered content: " + problem);
        }
    } else {
        // A key promises that the file is the one sealed under it; a plain
        // file in its place could have been put there by anyone.
        if (!key_.Empty()) return Failed(file + ": the file is not enciphered but a key is set");
        if (!DecodeDictionaryDocument(std::move(text), entries, &problem)) return Failed(file + ": " + problem);
    }
    entries_.swap(entries);
    Drop(entries);
    return true;
}

bool JsonDictionary::SaveState(const String& path) {
    const std::string file = TextOf(path);
    std::string text;
    std::string problem;
    if (!EncodeDictionaryDocument(entries_, text, &problem, !key_.Empty())) {
        return Failed(file + ": cannot save: " + problem);
    }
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
    if (!TolvPlatform::Files::ReplaceFileAtomically(file, text.data(), text.size(), &problem, &notice, !key_.Empty())) {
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
    sensitive_ = true;
    return true;
}

bool JsonDictionary::SetIntList(const String& key, const IntArray& list) {
    IntList::Builder values;
    if (list.count > 0 && list.items != nullptr) {
        values.Reserve(static_cast<std::size_t>(list.count));
        for (std::int32_t i = 0; i < list.count; ++i) values.Append(list.items[i]);
    }
    Store(key, values.Finish(sensitive_));
    return true;
}

bool JsonDictionary::SetStringList(const String& key, const StringArray& list) {
    TextList::Builder values;
    if (list.count > 0 && list.items != nullptr) {
        std::size_t bytes = 0;
        for (std::int32_t i = 0; i < list.count; ++i) bytes += std::strlen(TextOf(list.items[i]));
        values.Reserve(static_cast<std::size_t>(list.count), bytes);
        for (std::int32_t i = 0; i < list.count; ++i) values.Append(TextOf(list.items[i]));
    }
    Store(key, values.Finish(sensitive_));
    return true;
}

bool JsonDictionary::SetString(const String& key, const String& value) {
    Store(key, std::string(TextOf(value)));
    return true;
}

void JsonDictionary::SetInt(const std::string& key, std::int32_t value) { entries_.Store(key, value, sensitive_); }

void JsonDictionary::SetEightByteValue(const std::string& key, std::int64_t value) {
    entries_.Store(key, value, sensitive_);
}

bool JsonDictionary::GetIntList(const String& key, IntArray& out) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value || value->index() != 4) return false;
    const IntList& values = std::get<4>(*value);
    if (!EmptyWithRoomFor(out, values.size())) return false;
    values.ForEach([&](std::int32_t number) { out.items[out.count++] = number; });
    return true;
}

bool JsonDictionary::GetStringList(const String& key, StringArray& out) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value || value->index() != 3) return false;
    const TextList& values = std::get<3>(*value);
    if (!EmptyWithRoomFor(out, values.size())) return false;
    // Straight into the list's own elements (there is room for all): no
    // String made and freed per entry. The texts are zero-terminated.
    values.ForEach([&](std::string_view text) { out.items[out.count++] = text.data(); });
    return true;
}

bool JsonDictionary::GetString(const String& key, String& out) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value || value->index() != 0) return false;
    out = std::get<0>(*value).data();  // zero-terminated
    return true;
}

bool JsonDictionary::GetEightByteValue(const String& key, std::int64_t& out) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value || value->index() != 2) return false;
    out = std::get<2>(*value);
    return true;
}

bool JsonDictionary::GetInt(const String& key, std::int32_t& out) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value || value->index() != 1) return false;
    out = std::get<1>(*value);
    return true;
}

std::int32_t JsonDictionary::GetValueType(const String& key) {
    const std::optional<DictionaryValue> value = entries_.Get(TextOf(key));
    if (!value) return TolvWorkFlow::kValueTypeNone;
    switch (value->index()) {
    case 0: return TolvWorkFlow::kValueTypeText;
    case 1: return TolvWorkFlow::kValueTypeInt;
    case 2: return TolvWorkFlow::kValueTypeEightByte;
    default: return TolvWorkFlow::kValueTypeNone;
    }
}

// The transfer is over: a node has taken what it loaded into its own lists,
// or its save is on disk. Nothing relies on what is left, so the entries go
// (the key stays): the host holds no second copy of a node's configuration,
// and every load, the first included, frees what the one before left.
bool JsonDictionary::EndStateTransfer() {
    Drop(entries_);
    return true;
}

void JsonDictionary::TakeEntries(Entries& out) {
    Drop(out);
    out.swap(entries_);
}

// Entries of a sealed file (offered under a key) are wiped when dropped.
void StateHandOver::Offer(const std::string& path, const SecretKey& key, JsonDictionary::Entries entries) {
    std::lock_guard<std::mutex> hold(mutex_);
    DropLocked();
    offered_ = true;
    path_ = path;
    key_.Assign(reinterpret_cast<const char*>(key.Data()), key.Size());
    sealed_ = !key.Empty();
    entries_.swap(entries);
}

bool StateHandOver::Take(const std::string& path, const SecretKey& key, JsonDictionary::Entries& out) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!offered_ || path != path_ || !SameKey(key, key_)) return false;
    out.swap(entries_);
    DropLocked();
    return true;
}

void StateHandOver::Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    DropLocked();
}

StateHandOver::~StateHandOver() { DropLocked(); }

void StateHandOver::DropLocked() {
    if (sealed_) {
        entries_.Wipe();
    } else {
        entries_.clear();
    }
    offered_ = false;
    sealed_ = false;
    key_.Clear();
}

}  // namespace TolvHost
