// The dictionary's table of entries, sorted by key.
//
// Entries read from a document stay in its text: a key and a text value
// are where they were in the file, ending where their closing quote was,
// and an entry costs 8 bytes beside the text (a list 4 more, and 4 for
// every 16 of its elements). Entries stored one by one (the setters, the
// careful reader) are kept in a map of their own. A key is in one of the
// two at most; walks and lookups see one table.
//
// Values are answered as DictionaryValue: a text as a view into the table,
// zero-terminated, valid until the table changes; a list as a list that
// shares its block and outlives the table.
//
// Not thread-safe: one thread at a time; the lists it hands out may be
// read on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/dictionary_lists.h"

namespace TolvHost {

// Text, 32-bit integer, 8-byte integer, list of texts, list of 32-bit
// integers (the index of each alternative is its order here): what is
// stored.
using DictionaryEntry = std::variant<std::string, std::int32_t, std::int64_t, TextList, IntList>;
// The same alternatives as answered: the text as a view.
using DictionaryValue = std::variant<std::string_view, std::int32_t, std::int64_t, TextList, IntList>;

// Elements in blocks of a fixed size that never move: filling it never
// holds two copies of what it holds, as a growing vector does while it
// moves to a larger block.
template <class T>
class ChunkedArray {
public:
    static constexpr std::size_t kChunk = 8192;

    ChunkedArray() = default;
    ChunkedArray(ChunkedArray&& other) noexcept
        : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
    ChunkedArray& operator=(ChunkedArray&& other) noexcept {
        chunks_ = std::move(other.chunks_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const T& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    void push_back(const T& value) {
        if (size_ == chunks_.size() * kChunk) chunks_.emplace_back(new T[kChunk]);
        (*this)[size_++] = value;
    }
    // Keeps the first size elements (size <= size()).
    void Truncate(std::size_t size) {
        size_ = size;
        chunks_.resize((size + kChunk - 1) / kChunk);
    }
    void clear() { Truncate(0); }

    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;
        iterator() = default;
        iterator(ChunkedArray* array, std::ptrdiff_t at) : array_(array), at_(at) {}
        T& operator*() const { return (*array_)[static_cast<std::size_t>(at_)]; }
        T* operator->() const { return &**this; }
        T& operator[](std::ptrdiff_t n) const { return *(*this + n); }
        iterator& operator++() { return *this += 1; }
        iterator& operator--() { return *this -= 1; }
        iterator operator++(int) {
            iterator was = *this;
            ++*this;
            return was;
        }
        iterator operator--(int) {
            iterator was = *this;
            --*this;
            return was;
        }
        iterator& operator+=(std::ptrdiff_t n) {
            at_ += n;
            return *this;
        }
        iterator& operator-=(std::ptrdiff_t n) {
            at_ -= n;
            return *this;
        }
        friend iterator operator+(iterator i, std::ptrdiff_t n) { return i += n; }
        friend iterator operator+(std::ptrdiff_t n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, std::ptrdiff_t n) { return i -= n; }
        friend std::ptrdiff_t operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
        friend bool operator!=(const iterator& a, const iterator& b) { return a.at_ != b.at_; }
        friend bool operator<(const iterator& a, const iterator& b) { return a.at_ < b.at_; }
        friend bool operator>(const iterator& a, const iterator& b) { return a.at_ > b.at_; }
        friend bool operator<=(const iterator& a, const iterator& b) { return a.at_ <= b.at_; }
        friend bool operator>=(const iterator& a, const iterator& b) { return a.at_ >= b.at_; }

    private:
        ChunkedArray* array_ = nullptr;
        std::ptrdiff_t at_ = 0;
    };
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, static_cast<std::ptrdiff_t>(size_)); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

class DictionaryEntries {
public:
    // An entry of a document, for its reader. key: where the key's text
    // starts in the document (bits 0..27), its kind (bits 28..30: the
    // index of its DictionaryEntry alternative), bit 31 once the entry is
    // gone. value: an int's value; where a text or an int64's digits
    // start; a list's place in the pool (its size, then where every 16th
    // element starts).
    struct Slot {
        std::uint32_t key;
        std::uint32_t value;
    };
    static constexpr std::uint32_t kOffsetBits = 28;
    static constexpr std::uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
    static constexpr std::uint32_t kGone = 1u << 31;
    // The largest document kept as slots: every offset into it fits.
    static constexpr std::size_t kLargestDocument = std::size_t{1} << kOffsetBits;
    using Slots = ChunkedArray<Slot>;
    using Pool = ChunkedArray<std::uint32_t>;
    using Owned = std::map<std::string, DictionaryEntry, std::less<>>;

    struct Item {
        std::string_view first;
        DictionaryValue second;
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;
        struct Arrow {
            Item item;
            const Item* operator->() const { return &item; }
        };

        Item operator*() const;
        Arrow operator->() const { return Arrow{**this}; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.slot_ == b.slot_ && a.owned_ == b.owned_;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

    private:
        friend class DictionaryEntries;
        const_iterator(const DictionaryEntries* table, std::size_t slot, Owned::const_iterator owned);
        // Past gone slots, and which of the two is the smaller key.
        void Settle();
        const DictionaryEntries* table_ = nullptr;
        std::size_t slot_ = 0;
        Owned::const_iterator owned_;
        bool fromSlot_ = false;
    };
    using iterator = const_iterator;
    using value_type = Item;

    DictionaryEntries() = default;
    // Entries stored one by one.
    explicit DictionaryEntries(Owned owned);
    // The entries of a document whose texts are already terminated; sorts
    // them and keeps the last of a repeated key (the others are wiped when
    // the document is secret).
    DictionaryEntries(std::shared_ptr<ListStore> document, Slots slots, Pool pool);
    // A copy holds its texts as copies of its own; lists are shared.
    DictionaryEntries(const DictionaryEntries& other);
    DictionaryEntries& operator=(const DictionaryEntries& other);
    DictionaryEntries(DictionaryEntries&& other) noexcept { swap(other); }
    DictionaryEntries& operator=(DictionaryEntries&& other) noexcept {
        DictionaryEntries gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~DictionaryEntries() = default;

    bool empty() const { return size() == 0; }
    std::size_t size() const { return live_ + owned_.size(); }
    const_iterator begin() const;
    const_iterator end() const { return const_iterator(this, slots_.size(), owned_.end()); }
    const_iterator find(std::string_view key) const;
    std::optional<DictionaryValue> Get(std::string_view key) const;
    // Get's value; throws std::out_of_range for an absent key.
    DictionaryValue at(std::string_view key) const;

    // Stores value under key. wipe: the text it replaces, and the key when
    // it moves, are wiped.
    void Store(std::string_view key, DictionaryEntry value, bool wipe);
    void clear();
    // Wipes every key and text in place, then empties the table.
    void Wipe();
    void swap(DictionaryEntries& other) noexcept;

    friend bool operator==(const DictionaryEntries& a, const DictionaryEntries& b);
    friend bool operator!=(const DictionaryEntries& a, const DictionaryEntries& b) { return !(a == b); }

private:
    static std::uint32_t KindOf(const Slot& slot) { return (slot.key >> kOffsetBits) & 7u; }
    const char* KeyOf(const Slot& slot) const { return document_->Begin() + (slot.key & kOffsetMask); }
    DictionaryValue ValueOf(const Slot& slot) const;
    // The slot of key among the live ones, or slots_.size().
    std::size_t SlotOf(std::string_view key) const;
    // The first slot whose key is not below key.
    std::size_t LowerSlot(std::string_view key) const;
    void WipeSlot(const Slot& slot);

    std::shared_ptr<ListStore> document_;
    Slots slots_;
    Pool pool_;
    std::size_t live_ = 0;
    Owned owned_;
};

}  // namespace TolvHost
