/*
 * Supplies what the checks start from: random text, a test whether heap use can be read, and live
 * nodes. TypeCreators pairs each type with its creator, and Node turns such a creator into a
 * logged instance that its destructor releases. Problems go to the Check passed in.
 */
#include "validator/checks_support.h"

#include <cstdint>

#include "platform/heap.h"

namespace TolvValidate {

using TolvWorkFlow::String;

std::string RandomText(Check& t, int shortest, int longest) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789  _-/.%\"'\\@#";
    const int length = t.Uniform(shortest, longest);
    std::string text;
    // sizeof counts the closing zero byte, so the last usable index is sizeof minus 2. Taking
    // minus 1 would now and then put a zero byte into the text.
    for (int i = 0; i < length; ++i) text.push_back(kAlphabet[t.Uniform(0, sizeof kAlphabet - 2)]);
    return text;
}

bool HeapCanBeMeasured(Check& t) {
    std::int64_t probe = 0;
    if (TolvPlatform::HeapBytesInUse(probe)) return true;
    t.Skip("this C library does not tell the heap's bytes in use");
    return false;
}

std::vector<std::pair<std::string, TolvWorkFlow::IFactoryObjectCreator*>> TypeCreators(Check& t) {
    std::vector<std::pair<std::string, TolvWorkFlow::IFactoryObjectCreator*>> found;
    if (t.Module() == nullptr) return found;
    for (const std::string& type : t.Types()) {
        TolvWorkFlow::IFactoryObjectCreator* creator = t.Creator(type);
        if (creator != nullptr) found.emplace_back(type, creator);
    }
    return found;
}

Node::Node(Check& t, HostWorld& world, TolvWorkFlow::IFactoryObjectCreator* creator)
    : RecordedNode(world, nullptr, [&t](const std::string& reason) { t.Fail(reason); }) {
    if (creator == nullptr) return;
    node_ = creator->CreateInstance();
    world_.log.Add("creator", "CreateInstance", "", node_ ? "node" : "null");
    if (node_ == nullptr) t.Fail("CreateInstance answered no node");
}

Node::~Node() { Release(); }

}  // namespace TolvValidate
