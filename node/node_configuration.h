// NodeConfiguration: one whole configuration of a node (its instance name
// and its four lists of pairs), as a run, a save or the movie reads it.
//
// A node never changes a configuration that anyone else can read: a load
// or a read-back builds a new one and swaps it in whole, and a load
// refills the one in force in place only while nobody else holds it, and
// unpublished (readers wait for it meanwhile). Whoever holds a reference
// therefore reads one unchanging configuration, without a lock, for as
// long as it keeps the reference, also after the node has moved on to a
// newer one (or has been destroyed).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/text_string.h"
#include "framework/value_arrays.h"

namespace Brimvale {

class NodeConfiguration {
public:
    // Empty: an empty instance name and four empty lists (room for 10,
    // growing by 30).
    NodeConfiguration();
    // A copy of other's name and lists, entry by entry; each list grows
    // once, to other's count.
    NodeConfiguration(const NodeConfiguration& other);
    NodeConfiguration& operator=(const NodeConfiguration&) = delete;

    TolvWorkFlow::String instanceName;
    // Entry i of the four lists is pair i; the count of variableNames is
    // the number of pairs. Nothing keeps the four counts equal.
    TolvWorkFlow::StringArray variableNames;
    TolvWorkFlow::IntArray variableInDictionary;
    TolvWorkFlow::StringArray values;
    TolvWorkFlow::IntArray valueInDictionary;

    // How many pairs from the first are literal on both sides, in four
    // lists of at least the number of pairs (0 otherwise): a run writes
    // them straight from the lists. Counted by CountLiteralPairs before the
    // configuration is published.
    std::int32_t literalPairs = 0;
    void CountLiteralPairs();

    // Whether it was published while the node held a key: its texts were
    // deciphered, or will be enciphered when saved. Set at publication.
    bool holdsSecrets = false;

    // Clears every text it holds, whole blocks, in the name and in every
    // element of the two text lists (those beyond count too): a
    // configuration kept for reuse after it was replaced holds none of its
    // values, which may have been deciphered. Counts and blocks are kept.
    // Only while nobody else holds it.
    void ClearTexts();
    // The same for the elements past each text list's count only: what a
    // longer configuration refilled in place left there.
    void ClearTextsPastCount();
};

using ConfigurationRef = std::shared_ptr<const NodeConfiguration>;

// Makes room for count entries in list in at most one growth, so that
// filling a list whose size is known costs one block instead of one per
// growth step (each of which copies every entry). The list's own step is
// kept for later appends. A count of 0 or less changes nothing.
void MakeRoomFor(TolvWorkFlow::StringArray& list, std::int32_t count);
void MakeRoomFor(TolvWorkFlow::IntArray& list, std::int32_t count);

// to becomes an entry-by-entry copy of from, growing at most once.
void AssignList(const TolvWorkFlow::StringArray& from, TolvWorkFlow::StringArray& to);
void AssignList(const TolvWorkFlow::IntArray& from, TolvWorkFlow::IntArray& to);

}  // namespace Brimvale
