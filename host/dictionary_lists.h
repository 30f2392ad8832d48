// The dictionary's lists in a compact form: the texts or numbers lie in one
// block of bytes (the document they were read from, or a copy the setters
// made), and a list keeps only where every 16th element starts. A list of
// a million empty texts costs a few hundred kilobytes beyond its document,
// not the 40 bytes an element a vector of strings costs.
//
// A list never changes once made; copies share the block. Any thread may
// read a list; a block is freed with its last list. A block marked secret
// (a deciphered document) is wiped when it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TolvHost {

// The bytes lists point into.
class ListStore {
public:
    ListStore(std::string bytes, bool secret) : bytes_(std::move(bytes)), secret_(secret) {}
    ~ListStore();
    ListStore(const ListStore&) = delete;
    ListStore& operator=(const ListStore&) = delete;

    const char* Begin() const { return bytes_.data(); }
    const char* End() const { return bytes_.data() + bytes_.size(); }
    // For the reader that fills in the texts' terminators before any list
    // is handed out.
    char* Writable() { return &bytes_[0]; }
    const std::string& Bytes() const { return bytes_; }
    bool Secret() const { return secret_; }

private:
    std::string bytes_;
    bool secret_;
};

// Where every kListStride-th element of a list starts, from its block's
// beginning.
constexpr std::size_t kListStride = 16;

namespace ListDetail {
// From one element's start to the next one's. A text element is
// zero-terminated and the next one begins after the following '"'; a
// number element is a decimal integer, followed by blanks and commas.
inline const char* NextText(const char* p, const char* end) {
    p += std::char_traits<char>::length(p) + 1;
    const void* quote = p < end ? std::memchr(p, '"', static_cast<std::size_t>(end - p)) : nullptr;
    return quote != nullptr ? static_cast<const char*>(quote) + 1 : end;
}
const char* NextNumber(const char* p, const char* end);
std::int32_t NumberAt(const char* p, const char* end);
// The number at p, and p moved to the next one.
std::int32_t TakeNumber(const char*& p, const char* end);
}  // namespace ListDetail

// The shared part of both list types: the block, the marks and the size.
class PackedList {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // For the readers: a list of size elements in store, marks[k] being
    // where element k * kListStride starts.
    PackedList(std::shared_ptr<const ListStore> store, std::vector<std::size_t> marks, std::size_t size)
        : store_(std::move(store)), marks_(std::move(marks)), size_(size) {}
    PackedList() = default;

protected:
    const char* Start(std::size_t i, const char* (*next)(const char*, const char*)) const {
        const char* end = store_->End();
        const char* p = store_->Begin() + marks_[i / kListStride];
        for (std::size_t k = i % kListStride; k > 0; --k) p = next(p, end);
        return p;
    }
    // True when both lists hold as many elements and same(a, aEnd, b, bEnd)
    // holds for each pair, walked in order with next.
    template <class Same>
    bool SameElements(const PackedList& other, const char* (*next)(const char*, const char*), Same same) const {
        if (size_ != other.size_) return false;
        if (size_ == 0) return true;
        const char* aEnd = store_->End();
        const char* bEnd = other.store_->End();
        const char* a = store_->Begin() + marks_[0];
        const char* b = other.store_->Begin() + other.marks_[0];
        for (std::size_t i = 0; i < size_; ++i) {
            if (i > 0) {
                a = next(a, aEnd);
                b = next(b, bEnd);
            }
            if (!same(a, aEnd, b, bEnd)) return false;
        }
        return true;
    }
    std::shared_ptr<const ListStore> store_;
    std::vector<std::size_t> marks_;
    std::size_t size_ = 0;
};

// A list of texts without U+0000.
class TextList : public PackedList {
public:
    using PackedList::PackedList;

    // Zero-terminated; costs up to kListStride steps (ForEach: one each).
    const char* operator[](std::size_t i) const { return Start(i, ListDetail::NextText); }

    // f(std::string_view text) for every element in order.
    template <class F>
    void ForEach(F&& f) const {
        if (size_ == 0) return;
        const char* end = store_->End();
        const char* p = store_->Begin() + marks_[0];
        for (std::size_t i = 0; i < size_; ++i) {
            if (i > 0) p = ListDetail::NextText(p, end);
            f(std::string_view(p));
        }
    }

    bool operator==(const TextList& other) const;
    bool operator!=(const TextList& other) const { return !(*this == other); }

    // The elements in order, one step each; Next() at most size() times.
    class Cursor {
    public:
        explicit Cursor(const TextList& list) : list_(list) {}
        const char* Next() {
            p_ =
                index_++ == 0 ? list_.store_->Begin() + list_.marks_[0] : ListDetail::NextText(p_, list_.store_->End());
            return p_;
        }

    private:
        const TextList& list_;
        const char* p_ = nullptr;
        std::size_t index_ = 0;
    };

    // A list of copies of the texts appended (none may hold U+0000).
    class Builder {
    public:
        void Reserve(std::size_t count, std::size_t bytes);
        void Append(std::string_view text);
        TextList Finish(bool secret = false);

    private:
        std::string bytes_;
        std::vector<std::size_t> marks_;
        std::size_t size_ = 0;
    };
};

// A list of 32-bit integers.
class IntList : public PackedList {
public:
    using PackedList::PackedList;

    std::int32_t operator[](std::size_t i) const {
        return ListDetail::NumberAt(Start(i, ListDetail::NextNumber), store_->End());
    }

    // f(std::int32_t value) for every element in order.
    template <class F>
    void ForEach(F&& f) const {
        if (size_ == 0) return;
        const char* end = store_->End();
        const char* p = store_->Begin() + marks_[0];
        for (std::size_t i = 0; i < size_; ++i) f(ListDetail::TakeNumber(p, end));
    }

    bool operator==(const IntList& other) const;
    bool operator!=(const IntList& other) const { return !(*this == other); }

    // The elements in order, one step each; Next() at most size() times.
    class Cursor {
    public:
        explicit Cursor(const IntList& list) : list_(list) {}
        std::int32_t Next() {
            const char* end = list_.store_->End();
            p_ = index_++ == 0 ? list_.store_->Begin() + list_.marks_[0] : ListDetail::NextNumber(p_, end);
            return ListDetail::NumberAt(p_, end);
        }

    private:
        const IntList& list_;
        const char* p_ = nullptr;
        std::size_t index_ = 0;
    };

    class Builder {
    public:
        void Reserve(std::size_t count);
        void Append(std::int32_t value);
        IntList Finish(bool secret = false);

    private:
        std::string bytes_;
        std::vector<std::size_t> marks_;
        std::size_t size_ = 0;
    };
};

// Lists of copies (the block marked secret when secret).
TextList MakeTextList(const std::vector<std::string>& texts, bool secret = false);
IntList MakeIntList(const std::vector<std::int32_t>& values, bool secret = false);

}  // namespace TolvHost
