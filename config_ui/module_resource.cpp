/*
 * Finds, loads and locks a resource through Win32 calls, and touches the buffer only once the
 * bytes are in hand.
 */
#include "config_ui/module_resource.h"

#include <cstring>

#include "framework/text_string.h"
#include "registry/work_flow_factory.h"
#include "identity/brimvale_identity.h"
#include "platform/win32.h"

namespace Brimvale {

void LoadModuleResource(const char* type, std::int32_t id, TolvWorkFlow::ByteBuffer& buffer) {
    Win32::HMODULE module = TolvWorkFlow::WorkFlowFactory::GetSharedLibrary(TolvWorkFlow::String(Identity::kTypeName));

    TolvWorkFlow::String name;
    // FindResourceA reads a name of # and decimal digits as a numeric id, so 3014 is asked for as
    // "#3014".
    name.Format("#%d", id);

    Win32::HRSRC found = Win32::FindResourceA(module, name.text, type);
    if (found == nullptr) return;
    Win32::HGLOBAL loaded = Win32::LoadResource(module, found);
    Win32::DWORD size = Win32::SizeofResource(module, found);
    if (size == 0) return;
    const void* bytes = Win32::LockResource(loaded);
    if (bytes == nullptr) {
        Win32::FreeResource(loaded);
        return;
    }

    std::int32_t length = static_cast<std::int32_t>(size);
    // With 10 resource bytes the length is 11: memcpy fills 0 to 9 and index 10 takes the zero.
    buffer.SetLength(length + 1);
    std::memcpy(buffer.data, bytes, size);
    buffer.data[length] = 0;
    Win32::FreeResource(loaded);
}

}  // namespace Brimvale
