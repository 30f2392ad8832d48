// The dictionary file's document: typed entries to the JSON text a person
// can read and edit (host/dictionary_file_format.md), and back. Pure; any
// thread.
#pragma once

#include <string>

#include "host/dictionary_entries.h"

namespace TolvHost {

// Wipes the keys and texts of entries in place, then empties it (a list's
// block wipes itself when it was marked secret).
void WipeEntries(DictionaryEntries& entries);

// The document for entries, sorted by key. False with a reason (text
// untouched) when a key is not UTF-8. secret: it is to be enciphered, so
// no partial copy of it is left behind as it grows (the caller wipes the
// text when done with it).
bool EncodeDictionaryDocument(const DictionaryEntries& entries, std::string& text, std::string* error,
                              bool secret = false);

// Reads a document into out. False with a reason, out untouched; throws
// nothing but std::bad_alloc. The lists read keep the text as their block.
// secret: text was deciphered, so the reason says where the fault is and
// never quotes the text, and every copy of it is wiped when freed.
bool DecodeDictionaryDocument(std::string text, DictionaryEntries& out, std::string* error, bool secret = false);

// The two readers DecodeDictionaryDocument is made of, for the tests and
// the fuzz target. The quick one answers true with the entries only for a
// document the careful one also reads, and the same entries; false (out
// untouched) for anything else, which the careful one then reads, or
// refuses with the reason.
bool DecodeDictionaryDocumentQuickly(std::string text, DictionaryEntries& out);
bool DecodeDictionaryDocumentCarefully(const std::string& text, DictionaryEntries& out, std::string* error,
                                       bool secret = false);
// The careful reader of a deciphered text shows the JSON parser only a
// mask of it (host/masked_json_input.h); this one, for the tests that hold
// the two to the same answers, shows it the text itself.
bool DecodeDictionaryDocumentCarefullyUnmasked(const std::string& text, DictionaryEntries& out, std::string* error);

}  // namespace TolvHost
