// Module resources on Linux.
//
// cmake/TolvResources.cmake places each resource in the shared object as an
// ELF note in an allocated section, so it is mapped with the module and read
// in place. Note layout (32-bit little-endian words, each part padded to 4):
//   namesz, descsz, type (kNoteType), owner name "TOLVRSRC\0",
//   descriptor: data offset (from the descriptor's start), data size,
//               type text\0, name text\0, padding, data bytes.
// An HRSRC is the address of a descriptor; the loaded data is the address of
// its bytes. Both stay valid until the module unloads.
#include "platform/win32.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <strings.h>

#include <cstdint>
#include <cstring>

namespace Win32 {
namespace {

constexpr char kNoteOwner[] = "TOLVRSRC";
constexpr std::uint32_t kNoteType = 1;
constexpr std::size_t kDescriptorHeader = 8;  // data offset, data size

std::uint32_t Word(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::size_t Align(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A resource type or name as Win32 reads it: a pointer below 64 Ki or
// "#digits" is a numeric id, anything else a text compared without case.
struct ResourceName {
    bool valid = true;
    bool numeric = false;
    std::uint32_t id = 0;
    const char* text = nullptr;
};

ResourceName ParseName(const char* name) {
    ResourceName parsed;
    const auto raw = reinterpret_cast<std::uintptr_t>(name);
    if (raw < 0x10000u) {
        parsed.numeric = true;
        parsed.id = static_cast<std::uint32_t>(raw);
        parsed.valid = raw != 0;
        return parsed;
    }
    if (name[0] != '#') {
        parsed.text = name;
        return parsed;
    }
    parsed.numeric = true;
    const char* p = name + 1;
    if (*p == '\0') parsed.valid = false;
    for (; *p != '\0' && parsed.valid; ++p) {
        if (*p < '0' || *p > '9') {
            parsed.valid = false;
        } else {
            parsed.id = parsed.id * 10 + static_cast<std::uint32_t>(*p - '0');
            if (parsed.id > 0xFFFFu) parsed.valid = false;
        }
    }
    return parsed;
}

bool Matches(const ResourceName& wanted, const char* stored) {
    const ResourceName have = ParseName(stored);
    if (!have.valid || have.numeric != wanted.numeric) return false;
    if (wanted.numeric) return have.id == wanted.id;
    return ::strcasecmp(have.text, wanted.text) == 0;
}

// Answers the descriptor's type and name texts, or false when the
// descriptor is malformed.
bool ReadDescriptor(const unsigned char* desc, std::size_t descSize, const char** type, const char** name) {
    if (descSize < kDescriptorHeader) return false;
    const std::uint32_t dataOffset = Word(desc);
    const std::uint32_t dataSize = Word(desc + 4);
    if (dataOffset < kDescriptorHeader || dataOffset > descSize || dataSize > descSize - dataOffset) {
        return false;
    }
    const char* texts = reinterpret_cast<const char*>(desc + kDescriptorHeader);
    const std::size_t textsSize = dataOffset - kDescriptorHeader;
    const void* typeEnd = std::memchr(texts, '\0', textsSize);
    if (typeEnd == nullptr) return false;
    const char* nameStart = static_cast<const char*>(typeEnd) + 1;
    const std::size_t rest = textsSize - static_cast<std::size_t>(nameStart - texts);
    if (std::memchr(nameStart, '\0', rest) == nullptr) return false;
    *type = texts;
    *name = nameStart;
    return true;
}

struct Search {
    // Which loaded object: its load bias and its dynamic section.
    ElfW(Addr) base = 0;
    const void* dynamic = nullptr;
    ResourceName type;
    ResourceName name;
    bool moduleFound = false;
    bool sawResource = false;
    bool sawType = false;
    const unsigned char* found = nullptr;
};

void ScanNotes(Search& search, const unsigned char* p, std::size_t size, std::size_t align) {
    const std::size_t ownerSize = sizeof kNoteOwner;  // with its zero
    std::size_t at = 0;
    while (size - at >= 12) {
        const std::uint32_t nameSize = Word(p + at);
        const std::uint32_t descSize = Word(p + at + 4);
        const std::uint32_t noteType = Word(p + at + 8);
        const std::size_t nameAt = at + 12;
        const std::size_t descAt = nameAt + Align(nameSize, align);
        if (descAt > size || descSize > size - descAt) return;
        if (noteType == kNoteType && nameSize == ownerSize && std::memcmp(p + nameAt, kNoteOwner, ownerSize) == 0) {
            const char* type = nullptr;
            const char* name = nullptr;
            if (ReadDescriptor(p + descAt, descSize, &type, &name)) {
                search.sawResource = true;
                if (Matches(search.type, type)) {
                    search.sawType = true;
                    if (Matches(search.name, name)) {
                        search.found = p + descAt;
                        return;
                    }
                }
            }
        }
        at = descAt + Align(descSize, align);
    }
}

int VisitObject(struct dl_phdr_info* info, std::size_t, void* data) {
    Search& search = *static_cast<Search*>(data);
    if (info->dlpi_addr != search.base) return 0;
    // Two objects cannot share a dynamic section: this confirms the match.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_DYNAMIC && reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr) != search.dynamic) {
            return 0;
        }
    }
    search.moduleFound = true;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search.found == nullptr; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* start = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
        ScanNotes(search, start, ph.p_memsz, ph.p_align == 8 ? 8 : 4);
    }
    return 1;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, const char* name, const char* type) {
    Search search;
    search.type = ParseName(type);
    search.name = ParseName(name);
    if (!search.type.valid || !search.name.valid) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    static void* const mainProgram = ::dlopen(nullptr, RTLD_LAZY);
    struct link_map* link = nullptr;
    if (::dlinfo(module != nullptr ? module : mainProgram, RTLD_DI_LINKMAP, &link) != 0 || link == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    search.base = link->l_addr;
    search.dynamic = link->l_ld;
    ::dl_iterate_phdr(VisitObject, &search);
    if (search.found != nullptr) return const_cast<unsigned char*>(search.found);
    if (!search.moduleFound) {
        SetLastError(kErrorInvalidHandle);
    } else if (!search.sawResource) {
        SetLastError(kErrorResourceDataNotFound);
    } else if (!search.sawType) {
        SetLastError(kErrorResourceTypeNotFound);
    } else {
        SetLastError(kErrorResourceNameNotFound);
    }
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    auto* desc = static_cast<unsigned char*>(resource);
    return desc + Word(desc);
}

void* LockResource(HGLOBAL resourceData) { return resourceData; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return Word(static_cast<const unsigned char*>(resource) + 4);
}

// Resources live as long as their module; like Win32, nothing is freed and
// the answer is false.
BOOL FreeResource(HGLOBAL) { return kFalse; }

}  // namespace Win32
