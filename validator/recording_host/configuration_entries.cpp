/*
 * Compares and prints a configuration and carries it to and from its five dictionary entries.
 * ToEntries and FromEntries use the same keys and kinds, so a round trip through both gives an
 * equal Configuration. A field added to the struct needs a place in operator==, Describe and both
 * conversions, or a difference in it goes unnoticed.
 */
#include "validator/recording_host/configuration_entries.h"

namespace TolvValidate {

bool Configuration::operator==(const Configuration& other) const {
    return instanceName == other.instanceName && names == other.names && nameFlags == other.nameFlags &&
           values == other.values && valueFlags == other.valueFlags;
}

std::string Configuration::Describe() const {
    std::string out =
        "name " + Quoted(instanceName) + ", " + std::to_string(names.size()) + " names " + Joined(names) + " flags [";
    // Flags print as bare numbers, so 1 and 0 give [1,0].
    for (std::size_t i = 0; i < nameFlags.size(); ++i) out += (i ? "," : "") + std::to_string(nameFlags[i]);
    out += "], " + std::to_string(values.size()) + " values " + Joined(values) + " flags [";
    for (std::size_t i = 0; i < valueFlags.size(); ++i) out += (i ? "," : "") + std::to_string(valueFlags[i]);
    return out + "]";
}

DictionaryContent ToEntries(const Configuration& c) {
    return {{kInstanceNameKey, DictionaryEntry::Text(c.instanceName)},
            {kVariableKey, DictionaryEntry::TextList(c.names)},
            {kVariableInDictKey, DictionaryEntry::IntList(c.nameFlags)},
            {kValueKey, DictionaryEntry::TextList(c.values)},
            {kValueInDictKey, DictionaryEntry::IntList(c.valueFlags)}};
}

// Works in two steps, looking up all five entries before assigning any, so a false answer leaves c
// as it was. Other keys in entries are ignored.
bool FromEntries(const DictionaryContent& entries, Configuration& c) {
    auto get = [&](const char* key, DictionaryEntry::Kind kind) -> const DictionaryEntry* {
        auto found = entries.find(key);
        // A wrong kind gives null just as a missing key does.
        return found != entries.end() && found->second.kind == kind ? &found->second : nullptr;
    };
    const DictionaryEntry* name = get(kInstanceNameKey, DictionaryEntry::Kind::kText);
    const DictionaryEntry* names = get(kVariableKey, DictionaryEntry::Kind::kTextList);
    const DictionaryEntry* nameFlags = get(kVariableInDictKey, DictionaryEntry::Kind::kIntList);
    const DictionaryEntry* values = get(kValueKey, DictionaryEntry::Kind::kTextList);
    const DictionaryEntry* valueFlags = get(kValueInDictKey, DictionaryEntry::Kind::kIntList);
    if (!name || !names || !nameFlags || !values || !valueFlags) return false;
    c.instanceName = name->text;
    c.names = names->texts;
    c.nameFlags = nameFlags->numbers;
    c.values = values->texts;
    c.valueFlags = valueFlags->numbers;
    return true;
}

}  // namespace TolvValidate
