// A module that ends the process while it is being loaded, with status 0,
// as a careless or hostile module in the module folder could.
#include <cstdlib>

namespace {

struct EndsTheProcess {
    EndsTheProcess() { std::exit(0); }
} endsTheProcess;

}  // namespace
