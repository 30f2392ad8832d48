#include "node/node_configuration.h"

namespace Brimvale {

namespace {

constexpr std::int32_t kListCapacity = 10;
constexpr std::int32_t kListGrowthStep = 30;

void CopyList(const TolvWorkFlow::StringArray& from, TolvWorkFlow::StringArray& to) {
    for (std::int32_t i = 0; i < from.count; ++i) to.Append(from.At(i));
}

void CopyList(const TolvWorkFlow::IntArray& from, TolvWorkFlow::IntArray& to) {
    for (std::int32_t i = 0; i < from.count; ++i) to.Append(from.At(i));
}

}  // namespace

NodeConfiguration::NodeConfiguration()
    : variableNames(kListCapacity, kListGrowthStep),
      variableInDictionary(kListCapacity, kListGrowthStep),
      values(kListCapacity, kListGrowthStep),
      valueInDictionary(kListCapacity, kListGrowthStep) {}

NodeConfiguration::NodeConfiguration(const NodeConfiguration& other)
    : instanceName(other.instanceName),
      variableNames(kListCapacity, kListGrowthStep),
      variableInDictionary(kListCapacity, kListGrowthStep),
      values(kListCapacity, kListGrowthStep),
      valueInDictionary(kListCapacity, kListGrowthStep) {
    CopyList(other.variableNames, variableNames);
    CopyList(other.variableInDictionary, variableInDictionary);
    CopyList(other.values, values);
    CopyList(other.valueInDictionary, valueInDictionary);
}

}  // namespace Brimvale
