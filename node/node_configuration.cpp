/*
 * Fills, copies and wipes the parallel lists that make up one configuration. Copying empties the
 * target, makes room in one step and appends, so the copy constructor and a load that falls back
 * on the old values share one path. Counting the literal pairs comes after the lists are filled,
 * because a run trusts that number to index names and values without bounds checks. The clearing
 * methods overwrite texts but leave counts alone.
 */
#include "node/node_configuration.h"

#include <initializer_list>

namespace Brimvale {

namespace {

constexpr std::int32_t kListCapacity = 10;
constexpr std::int32_t kListGrowthStep = 30;

// Grow adds growthStep entries beyond count: one Grow with the step set to
// what is missing gives exactly count, then the owner's step comes back.
template <class Array>
void RoomFor(Array& list, std::int32_t count) {
    if (count <= list.capacity) return;
    const std::int32_t step = list.growthStep;
    // With 4 entries and a request for 25, the step becomes 21 and the list grows to 4 + 21 = 25.
    list.growthStep = count - list.count;
    list.Grow();
    list.growthStep = step;
}

}  // namespace

void MakeRoomFor(TolvWorkFlow::StringArray& list, std::int32_t count) { RoomFor(list, count); }
void MakeRoomFor(TolvWorkFlow::IntArray& list, std::int32_t count) { RoomFor(list, count); }

void AssignList(const TolvWorkFlow::StringArray& from, TolvWorkFlow::StringArray& to) {
    // Emptied before making room, so growth has no old entries to carry over. The two lists must
    // be different objects, or the source would be emptied too.
    to.RemoveAll();
    MakeRoomFor(to, from.count);
    for (std::int32_t i = 0; i < from.count; ++i) to.Append(from.items[i]);
}

void AssignList(const TolvWorkFlow::IntArray& from, TolvWorkFlow::IntArray& to) {
    to.RemoveAll();
    MakeRoomFor(to, from.count);
    for (std::int32_t i = 0; i < from.count; ++i) to.Append(from.items[i]);
}

NodeConfiguration::NodeConfiguration()
    : variableNames(kListCapacity, kListGrowthStep),
      variableInDictionary(kListCapacity, kListGrowthStep),
      values(kListCapacity, kListGrowthStep),
      valueInDictionary(kListCapacity, kListGrowthStep) {}

void NodeConfiguration::CountLiteralPairs() {
    const std::int32_t count = variableNames.count;
    std::int32_t i = 0;
    // Three names with only two values give 0, and no flag is read past a list's end.
    if (values.count >= count && variableInDictionary.count >= count && valueInDictionary.count >= count) {
        while (i < count && (variableInDictionary.items[i] | valueInDictionary.items[i]) == 0) ++i;
    }
    // Pairs flagged literal, literal, looked up, literal give 2: the last one goes through the
    // general path, which keeps the writing order.
    literalPairs = i;
}

void NodeConfiguration::ClearTexts() {
    instanceName = nullptr;
    for (TolvWorkFlow::StringArray* list : {&variableNames, &values}) {
        for (std::int32_t i = 0; i < list->capacity; ++i) list->items[i] = nullptr;
    }
}

void NodeConfiguration::ClearTextsPastCount() {
    for (TolvWorkFlow::StringArray* list : {&variableNames, &values}) {
        // An element emptied by a String is zero throughout already: a
        // repeated load is not charged again for a list that once was longer.
        for (std::int32_t i = list->count > 0 ? list->count : 0; i < list->capacity; ++i) {
            TolvWorkFlow::String& text = list->items[i];
            if (text.length != 0 || text.text[0] != '\0') text = nullptr;
        }
    }
}

NodeConfiguration::NodeConfiguration(const NodeConfiguration& other)
    : instanceName(other.instanceName),
      variableNames(kListCapacity, kListGrowthStep),
      variableInDictionary(kListCapacity, kListGrowthStep),
      values(kListCapacity, kListGrowthStep),
      valueInDictionary(kListCapacity, kListGrowthStep) {
    AssignList(other.variableNames, variableNames);
    AssignList(other.variableInDictionary, variableInDictionary);
    AssignList(other.values, values);
    AssignList(other.valueInDictionary, valueInDictionary);
    // Needs no recount, as the lists match entry by entry; holdsSecrets stays false until
    // publication.
    literalPairs = other.literalPairs;
}

}  // namespace Brimvale
