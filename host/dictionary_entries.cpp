/*
 * Keeps one sorted table over two stores: slots pointing into a document's text, found by binary
 * search, and a map for entries stored singly. A lookup asks the slots first, then the map.
 * Storing over a slot's key puts the new value in the map and marks the slot gone, so live_, the
 * count of slots not gone, drops by one as the map gains one. Iterators hold a position in each
 * store and yield the smaller key, which makes one walk in key order.
 */
#include "host/dictionary_entries.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "host/state_cipher.h"

namespace TolvHost {

namespace {

// Must follow the order of the DictionaryEntry alternatives: the copy constructor matches them
// against a variant's index(), ValueOf against the kind bits of a slot.
constexpr std::uint32_t kTextKind = 0, kIntKind = 1, kInt64Kind = 2, kTextListKind = 3, kIntListKind = 4;

// Every byte the text's block holds, not only its current characters.
void WipeString(const std::string& text) {
    // The const_cast lets Wipe() overwrite the map's keys, which are const there.
    if (text.capacity() > 0) WipeBytes(const_cast<char*>(text.data()), text.capacity());
}

DictionaryValue ViewOf(const DictionaryEntry& entry) {
    return std::visit(
        [](const auto& held) -> DictionaryValue {
            // The view points into the entry's own string, so it lasts no longer than that string;
            // numbers and lists are answered as copies.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::string>) {
                return std::string_view(held);
            } else {
                return held;
            }
        },
        entry);
}

}  // namespace

DictionaryEntries::DictionaryEntries(Owned owned) : owned_(std::move(owned)) {}

DictionaryEntries::DictionaryEntries(std::shared_ptr<ListStore> document, Slots slots, Pool pool)
    : document_(std::move(document)), slots_(std::move(slots)), pool_(std::move(pool)) {
    // Keys hold no NUL, so strcmp orders them as std::string does.
    auto compare = [&](const Slot& a, const Slot& b) { return std::strcmp(KeyOf(a), KeyOf(b)); };
    // The test is strict, so a repeated key also counts as unsorted: a, b, b gives 0 for the last
    // pair and takes the path that drops repeats. A document already in order skips the sort.
    bool sorted = true;
    for (std::size_t i = 1; i < slots_.size() && sorted; ++i) sorted = compare(slots_[i - 1], slots_[i]) < 0;
    if (!sorted) {
        // By key, then by place in the document: the last of a repeated
        // key, the one that counts, comes last of its run.
        std::sort(slots_.begin(), slots_.end(), [&](const Slot& a, const Slot& b) {
            const int order = compare(a, b);
            return order != 0 ? order < 0 : (a.key & kOffsetMask) < (b.key & kOffsetMask);
        });
        // With a at offset 10 and b at 20 and 40, the first b equals its neighbour and is skipped,
        // leaving a and the b at 40. kept is at most i, so no slot is overwritten before it is
        // read.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i + 1 < slots_.size() && compare(slots_[i], slots_[i + 1]) == 0) {
                if (document_->Secret()) WipeSlot(slots_[i]);
                continue;
            }
            slots_[kept++] = slots_[i];
        }
        slots_.Truncate(kept);
    }
    live_ = slots_.size();
}

// The copy gets no document and no slots: each live slot becomes a map entry. A live key is not in
// the other table's map, so emplace finds no clash.
DictionaryEntries::DictionaryEntries(const DictionaryEntries& other) : owned_(other.owned_) {
    for (std::size_t i = 0; i < other.slots_.size(); ++i) {
        const Slot& slot = other.slots_[i];
        if ((slot.key & kGone) != 0) continue;
        DictionaryValue value = other.ValueOf(slot);
        DictionaryEntry entry;
        switch (value.index()) {
        case kTextKind: entry = std::string(std::get<kTextKind>(value)); break;
        case kIntKind: entry = std::get<kIntKind>(value); break;
        case kInt64Kind: entry = std::get<kInt64Kind>(value); break;
        // The list still points into the other table's document and keeps that whole block alive.
        case kTextListKind: entry = std::move(std::get<kTextListKind>(value)); break;
        default: entry = std::move(std::get<kIntListKind>(value)); break;
        }
        owned_.emplace(other.KeyOf(slot), std::move(entry));
    }
}

DictionaryEntries& DictionaryEntries::operator=(const DictionaryEntries& other) {
    if (this != &other) {
        // Copying before the swap means a failed allocation leaves this table as it was; the old
        // contents are released with copy.
        DictionaryEntries copy(other);
        swap(copy);
    }
    return *this;
}

DictionaryValue DictionaryEntries::ValueOf(const Slot& slot) const {
    const char* begin = document_->Begin();
    switch (KindOf(slot)) {
    case kTextKind: return std::string_view(begin + slot.value);
    // The slot holds the integer's bits: 4294967295 is read back as -1.
    case kIntKind: return static_cast<std::int32_t>(slot.value);
    case kInt64Kind: {
        std::int64_t number = 0;
        std::from_chars(begin + slot.value, document_->End(), number);  // checked when read
        return number;
    }
    default: break;
    }
    const std::size_t size = pool_[slot.value];
    // A list of 40 has (40 + 15) / 16 = 3 marks, for elements 0, 16 and 32, in the three pool
    // places after its size. An empty list has none.
    std::vector<std::size_t> marks((size + kListStride - 1) / kListStride);
    for (std::size_t k = 0; k < marks.size(); ++k) marks[k] = pool_[slot.value + 1 + k];
    if (KindOf(slot) == kTextListKind) return TextList(document_, std::move(marks), size);
    return IntList(document_, std::move(marks), size);
}

std::size_t DictionaryEntries::LowerSlot(std::string_view key) const {
    std::size_t low = 0, high = slots_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (std::string_view(KeyOf(slots_[middle])) < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

std::size_t DictionaryEntries::SlotOf(std::string_view key) const {
    if (live_ == 0) return slots_.size();
    const std::size_t at = LowerSlot(key);
    // LowerSlot may answer slots_.size() or the slot of a larger key, so the bound is tested first
    // and the key last.
    if (at < slots_.size() && (slots_[at].key & kGone) == 0 && std::string_view(KeyOf(slots_[at])) == key) return at;
    return slots_.size();
}

DictionaryEntries::const_iterator DictionaryEntries::begin() const { return const_iterator(this, 0, owned_.begin()); }

DictionaryEntries::const_iterator DictionaryEntries::find(std::string_view key) const {
    const std::size_t at = SlotOf(key);
    // The map position is set too, so that ++ goes on in order. With slots b, d and map keys a, c,
    // finding b stands at slot b and map key c; the next step compares d with c and yields c.
    if (at < slots_.size()) return const_iterator(this, at, owned_.lower_bound(key));
    auto owned = owned_.find(key);
    if (owned == owned_.end()) return end();
    return const_iterator(this, live_ == 0 ? slots_.size() : LowerSlot(key), owned);
}

std::optional<DictionaryValue> DictionaryEntries::Get(std::string_view key) const {
    const std::size_t at = SlotOf(key);
    if (at < slots_.size()) return ValueOf(slots_[at]);
    auto owned = owned_.find(key);
    if (owned == owned_.end()) return std::nullopt;
    return ViewOf(owned->second);
}

DictionaryValue DictionaryEntries::at(std::string_view key) const {
    std::optional<DictionaryValue> value = Get(key);
    if (!value) throw std::out_of_range("no such dictionary entry");
    return std::move(*value);
}

void DictionaryEntries::WipeSlot(const Slot& slot) {
    char* begin = document_->Writable();
    char* key = begin + (slot.key & kOffsetMask);
    // Both lengths come from the terminators in the document. A list's bytes are left alone, since
    // lists handed out may still be reading them.
    WipeBytes(key, std::strlen(key));
    if (KindOf(slot) == kTextKind) {
        char* text = begin + slot.value;
        WipeBytes(text, std::strlen(text));
    }
}

void DictionaryEntries::Store(std::string_view key, DictionaryEntry value, bool wipe) {
    const std::size_t at = SlotOf(key);
    if (at < slots_.size()) {
        // A replaced entry of the document moves to the map.
        owned_.emplace(std::string(key), std::move(value));
        // Comes after the emplace because key may itself be a view into this slot's text, and
        // because a throwing emplace then leaves the old entry in place.
        if (wipe) WipeSlot(slots_[at]);
        slots_[at].key |= kGone;
        --live_;
        return;
    }
    auto it = owned_.find(key);
    if (it == owned_.end()) {
        owned_.emplace(std::string(key), std::move(value));
        return;
    }
    // Has to precede the assignment, which may free the old buffer or reuse it.
    if (auto* text = std::get_if<std::string>(&it->second); text != nullptr && wipe) WipeString(*text);
    it->second = std::move(value);
}

void DictionaryEntries::clear() {
    // Gives up this table's share only; lists handed out keep the block.
    document_.reset();
    slots_.clear();
    pool_.clear();
    live_ = 0;
    owned_.clear();
}

void DictionaryEntries::Wipe() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if ((slots_[i].key & kGone) == 0) WipeSlot(slots_[i]);
    }
    // Overwriting the keys breaks the map's order, so nothing may search it before clear(), which
    // compares no keys.
    for (auto& [key, entry] : owned_) {
        WipeString(key);
        if (const auto* text = std::get_if<std::string>(&entry)) WipeString(*text);
    }
    clear();
}

void DictionaryEntries::swap(DictionaryEntries& other) noexcept {
    std::swap(document_, other.document_);
    std::swap(slots_, other.slots_);
    std::swap(pool_, other.pool_);
    std::swap(live_, other.live_);
    owned_.swap(other.owned_);
}

bool operator==(const DictionaryEntries& a, const DictionaryEntries& b) {
    if (a.size() != b.size()) return false;
    // Equal sizes let one end test serve both walks. Where an entry is stored makes no difference,
    // but its type does: a 32-bit 5 and an 8-byte 5 are unequal.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const DictionaryEntries::Item x = *i, y = *j;
        if (x.first != y.first || !(x.second == y.second)) return false;
    }
    return true;
}

DictionaryEntries::const_iterator::const_iterator(const DictionaryEntries* table, std::size_t slot,
                                                  Owned::const_iterator owned)
    : table_(table), slot_(slot), owned_(owned) {
    Settle();
}

void DictionaryEntries::const_iterator::Settle() {
    const Slots& slots = table_->slots_;
    while (slot_ < slots.size() && (slots[slot_].key & kGone) != 0) ++slot_;
    if (slot_ == slots.size()) {
        fromSlot_ = false;
    } else if (owned_ == table_->owned_.end()) {
        fromSlot_ = true;
    } else {
        // The two keys are never equal, because a live slot's key is not in the map.
        fromSlot_ = std::string_view(table_->KeyOf(slots[slot_])) < std::string_view(owned_->first);
    }
}

DictionaryEntries::Item DictionaryEntries::const_iterator::operator*() const {
    if (fromSlot_) {
        const Slot& slot = table_->slots_[slot_];
        // ValueOf builds a list's marks anew, so each dereference of a list entry allocates; keep
        // the Item when it is needed twice.
        return Item{table_->KeyOf(slot), table_->ValueOf(slot)};
    }
    return Item{owned_->first, ViewOf(owned_->second)};
}

// Moves only the side just yielded; the other side's key is still waiting its turn.
DictionaryEntries::const_iterator& DictionaryEntries::const_iterator::operator++() {
    if (fromSlot_) {
        ++slot_;
    } else {
        ++owned_;
    }
    Settle();
    return *this;
}

}  // namespace TolvHost
