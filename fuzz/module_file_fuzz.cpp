// The validator's readers of module files: any bytes as a module's export
// table, as a version record and as a movie resource. Each answers or
// refuses with a reason; the names it gives never add up to more than
// five times the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "validator/module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    std::string error;
    if (TolvValidate::ExportedNames(bytes, names, error)) {
        std::size_t total = 0;
        for (const std::string& name : names) total += name.size();
        if (total > 5 * size) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    std::vector<TolvValidate::ResourceEntry> resources;
    if (!TolvValidate::ResourceTable(bytes, resources, error) && error.empty()) std::abort();
    for (const TolvValidate::ResourceEntry& entry : resources) {
        if (entry.offset + entry.size > size) std::abort();
    }
    std::string file, product;
    (void)TolvValidate::FixedVersions(data, size, file, product, error);
    TolvValidate::VersionInfo info;
    if (!TolvValidate::ReadVersionInfo(data, size, info, error) && error.empty()) std::abort();
    TolvValidate::SwfFacts facts;
    (void)TolvValidate::ReadSwf(data, size, facts, error);
    return 0;
}
