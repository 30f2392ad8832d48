// The input of the JSON parser when the text is a deciphered document: the
// parser's own buffers (its token, the text it quotes in an error, the
// strings it hands out) are freed without being wiped, so it is shown the
// text with every string's and number's bytes masked, and the reader takes
// their real values from here, where every buffer is wiped.
//
// The mask keeps what the parser decides: a string masked is one of the
// same length that ends, or fails, at the same byte; a number masked keeps
// its form and length and reads as the same kind (unsigned, signed, a
// finite or an infinite double); bytes that could start no token become
// one that starts none. So the parser stops at the same byte with the same
// kind of verdict, and its events come in the same order. What it says
// about a token (its message) is of the mask, never of the text.
//
// One parse, one thread; the text must outlive this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace TolvHost {

class MaskedJsonInput {
public:
    explicit MaskedJsonInput(std::string_view text) : text_(text) {}
    ~MaskedJsonInput();
    MaskedJsonInput(const MaskedJsonInput&) = delete;
    MaskedJsonInput& operator=(const MaskedJsonInput&) = delete;

    // The masked text, read once from begin to end in order (as the parser
    // reads its input).
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = char;

        Iterator(MaskedJsonInput* input, std::size_t at) : input_(input), at_(at) {}
        char operator*() const { return input_->At(at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        MaskedJsonInput* input_;
        std::size_t at_;
    };
    Iterator begin() { return Iterator(this, 0); }
    Iterator end() { return Iterator(this, text_.size()); }

    // The string the parser read last, escapes undone. The caller may swap
    // it for a text of its own: that one is wiped before this reuses it.
    std::string& Text() { return string_; }
    // The integer the parser read last, when it read it as signed or as
    // unsigned.
    std::int64_t Signed() const { return signed_; }
    std::uint64_t Unsigned() const { return unsigned_; }

private:
    // How a number reads.
    enum class Kind { kUnsigned, kSigned, kFinite, kInfinite };

    char At(std::size_t at);
    void Enter(std::size_t at);
    void EnterString(std::size_t open);
    void EnterNumber(std::size_t first);
    std::size_t StringEnd(std::size_t inside, bool& closed) const;
    void DecodeString(std::size_t inside, std::size_t close);
    static Kind Read(std::string_view number, std::string& buffer, std::int64_t* asSigned, std::uint64_t* asUnsigned);

    const std::string_view text_;
    // The bytes [from_, to_) are masked as their token; the next byte read
    // past to_ starts another.
    std::size_t from_ = 0, to_ = 0;
    bool inString_ = false;
    std::size_t close_ = 0;  // of the string: the byte that ends it
    char closeAs_ = '"';     // and what it is masked as
    std::string masked_;     // of the number: its masked bytes (no secret)
    std::string string_, number_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
};

}  // namespace TolvHost
