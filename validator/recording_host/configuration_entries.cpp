#include "validator/recording_host/configuration_entries.h"

namespace TolvValidate {

bool Configuration::operator==(const Configuration& other) const {
    return instanceName == other.instanceName && names == other.names && nameFlags == other.nameFlags &&
           values == other.values && valueFlags == other.valueFlags;
}

std::string Configuration::Describe() const {
    std::string out =
        "name " + Quoted(instanceName) + ", " + std::to_string(names.size()) + " names " + Joined(names) + " flags [";
    for (std::size_t i = 0; i < nameFlags.size(); ++i) out += (i ? "," : "") + std::to_string(nameFlags[i]);
    out += "], " + std::to_string(values.size()) + " values " + Joined(values) + " flags [";
    for (std::size_t i = 0; i < valueFlags.size(); ++i) out += (i ? "," : "") + std::to_string(valueFlags[i]);
    return out + "]";
}

DictionaryContent ToEntries(const Configuration& c) {
    DictionaryContent entries;
    DictionaryEntry name;
    name.kind = DictionaryEntry::Kind::kText;
    name.text = c.instanceName;
    entries[kInstanceNameKey] = name;
    DictionaryEntry texts;
    texts.kind = DictionaryEntry::Kind::kTextList;
    texts.texts = c.names;
    entries[kVariableKey] = texts;
    texts.texts = c.values;
    entries[kValueKey] = texts;
    DictionaryEntry numbers;
    numbers.kind = DictionaryEntry::Kind::kIntList;
    numbers.numbers = c.nameFlags;
    entries[kVariableInDictKey] = numbers;
    numbers.numbers = c.valueFlags;
    entries[kValueInDictKey] = numbers;
    return entries;
}

bool FromEntries(const DictionaryContent& entries, Configuration& c) {
    auto get = [&](const char* key, DictionaryEntry::Kind kind) -> const DictionaryEntry* {
        auto found = entries.find(key);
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
