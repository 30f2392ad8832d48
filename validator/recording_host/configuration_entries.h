// A Brimvale node's configuration as the five dictionary entries it saves
// and loads, spelled here independently of the node's own sources, so that
// a typo on one side shows as a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validator/recording_host/host_objects.h"

namespace TolvValidate {

constexpr const char* kInstanceNameKey = "/WorkNodes/Brimvale/InstanceName";
constexpr const char* kVariableKey = "/WorkNodes/Brimvale/FlashVariable";
constexpr const char* kVariableInDictKey = "/WorkNodes/Brimvale/FlashVariableInDict";
constexpr const char* kValueKey = "/WorkNodes/Brimvale/Value";
constexpr const char* kValueInDictKey = "/WorkNodes/Brimvale/ValueInDict";

struct Configuration {
    std::string instanceName;
    std::vector<std::string> names;
    std::vector<std::int32_t> nameFlags;
    std::vector<std::string> values;
    std::vector<std::int32_t> valueFlags;
    bool operator==(const Configuration& other) const;
    bool operator!=(const Configuration& other) const { return !(*this == other); }
    std::string Describe() const;
};

DictionaryContent ToEntries(const Configuration& configuration);
// False when an entry is missing or of another kind.
bool FromEntries(const DictionaryContent& entries, Configuration& configuration);

}  // namespace TolvValidate
