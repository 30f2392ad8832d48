/*
 * Walks, compares and builds the packed lists. A builder appends elements to one string, noting
 * where every 16th starts, and Finish moves string and marks into an immutable list. Numbers stay
 * as decimal digits and are parsed again at each read, so lists built here and lists read from a
 * document go through the same walkers.
 */
#include "host/dictionary_lists.h"

#include <charconv>
#include <cstring>

#include "host/state_cipher.h"

namespace TolvHost {

ListStore::~ListStore() {
    if (secret_ && bytes_.capacity() > 0) WipeBytes(&bytes_[0], bytes_.capacity());
}

namespace ListDetail {

// Skips without converting: in "12, 7" it goes from the 1 past the comma and blank to the 7. After
// the last element it stops at whatever follows, or at end.
const char* NextNumber(const char* p, const char* end) {
    while (p < end && (*p == '-' || (*p >= '0' && *p <= '9'))) ++p;
    while (p < end && (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p;
}

std::int32_t NumberAt(const char* p, const char* end) {
    std::int32_t value = 0;
    // end is the block's end, not the number's; parsing stops by itself at the first character
    // that is no digit.
    std::from_chars(p, end, value);  // checked when the list was made
    return value;
}

// Parses and steps in one pass, where NumberAt and NextNumber would each scan the digits. p must
// be on a number, or it does not advance.
std::int32_t TakeNumber(const char*& p, const char* end) {
    std::int32_t value = 0;
    p = std::from_chars(p, end, value).ptr;
    while (p < end && (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return value;
}

}  // namespace ListDetail

bool TextList::operator==(const TextList& other) const {
    return SameElements(other, ListDetail::NextText,
                        [](const char* a, const char*, const char* b, const char*) { return std::strcmp(a, b) == 0; });
}

bool IntList::operator==(const IntList& other) const {
    // Compares values, not bytes, so "1,2" equals "1, 2".
    return SameElements(other, ListDetail::NextNumber,
                        [](const char* a, const char* aEnd, const char* b, const char* bEnd) {
                            return ListDetail::NumberAt(a, aEnd) == ListDetail::NumberAt(b, bEnd);
                        });
}

// Laid out as a document's list would be read: each text zero-terminated,
// the next one after a '"'.
void TextList::Builder::Reserve(std::size_t count, std::size_t bytes) {
    // Two bytes a text, for its terminator and the quote before it. Three texts of 10 bytes in all
    // reserve 16 and use 15, as the first has no quote.
    bytes_.reserve(bytes + 2 * count);
    marks_.reserve(count / kListStride + 1);
}

void TextList::Builder::Append(std::string_view text) {
    if (size_ > 0) bytes_ += '"';
    // Taken after the quote is added, so the mark is the text's first character. Appending ab and
    // c gives ab, NUL, quote, c, NUL.
    if (size_ % kListStride == 0) marks_.push_back(bytes_.size());
    bytes_.append(text.data(), text.size());
    bytes_ += '\0';
    ++size_;
}

TextList TextList::Builder::Finish(bool secret) {
    TextList list(std::make_shared<const ListStore>(std::move(bytes_), secret), std::move(marks_), size_);
    *this = Builder();
    return list;
}

// Room for the longest numbers: the block never moves while it fills, so a
// secret one leaves no copy behind.
void IntList::Builder::Reserve(std::size_t count) {
    // The longest number, -2147483648, takes 11 characters, and its comma makes 12.
    bytes_.reserve(12 * count);
    marks_.reserve(count / kListStride + 1);
}

void IntList::Builder::Append(std::int32_t value) {
    if (size_ > 0) bytes_ += ',';
    if (size_ % kListStride == 0) marks_.push_back(bytes_.size());
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    bytes_.append(digits, written.ptr);
    ++size_;
}

IntList IntList::Builder::Finish(bool secret) {
    IntList list(std::make_shared<const ListStore>(std::move(bytes_), secret), std::move(marks_), size_);
    *this = Builder();
    return list;
}

TextList MakeTextList(const std::vector<std::string>& texts, bool secret) {
    TextList::Builder builder;
    std::size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    // Sizes are summed first so the string does not reallocate while filling, which would leave a
    // secret's bytes in freed memory.
    builder.Reserve(texts.size(), bytes);
    for (const std::string& text : texts) builder.Append(text);
    return builder.Finish(secret);
}

IntList MakeIntList(const std::vector<std::int32_t>& values, bool secret) {
    IntList::Builder builder;
    builder.Reserve(values.size());
    for (std::int32_t value : values) builder.Append(value);
    // With no values the list has no marks; ForEach and comparison return before reading the first
    // one.
    return builder.Finish(secret);
}

}  // namespace TolvHost
