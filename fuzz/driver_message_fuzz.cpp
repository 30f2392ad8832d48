// The live renderer's reader of the player driver's JSON lines: any bytes
// as one line. It may throw nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/driver_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const TolvHost::DriverMessage message = TolvHost::ReadDriverMessage(line);
    (void)message;
    return 0;
}
