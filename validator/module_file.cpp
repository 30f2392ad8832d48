#include "validator/module_file.h"

#include <cstring>

#include "platform/files.h"

namespace TolvValidate {

namespace {

// Little-endian reads that refuse to leave the buffer.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    std::uint64_t U(std::uint64_t offset, int bytes, bool& ok) const {
        if (!Has(offset, static_cast<std::uint64_t>(bytes))) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data_[offset + static_cast<std::uint64_t>(i)];
        return value;
    }
    // A zero-terminated text at offset, at most limit bytes.
    bool Text(std::uint64_t offset, std::string& out, std::size_t limit = 4096) const {
        if (offset >= size_) return false;
        out.clear();
        for (std::uint64_t i = offset; i < size_ && out.size() <= limit; ++i) {
            if (data_[i] == 0) return true;
            out.push_back(static_cast<char>(data_[i]));
        }
        return false;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

bool ElfExports(const Reader& r, std::vector<std::string>& names, std::string& error) {
    bool ok = true;
    const bool wide = r.U(4, 1, ok) == 2;
    if (r.U(5, 1, ok) != 1) {
        error = "a big-endian ELF file";
        return false;
    }
    const std::uint64_t shoff = wide ? r.U(0x28, 8, ok) : r.U(0x20, 4, ok);
    const std::uint64_t shentsize = r.U(wide ? 0x3a : 0x2e, 2, ok);
    const std::uint64_t shnum = r.U(wide ? 0x3c : 0x30, 2, ok);
    if (!ok || shoff == 0 || shnum == 0 || shentsize < (wide ? 64u : 40u)) {
        error = "the ELF file has no section table";
        return false;
    }
    auto field = [&](std::uint64_t section, int offset32, int offset64, int bytes32, int bytes64) {
        return r.U(shoff + section * shentsize + static_cast<std::uint64_t>(wide ? offset64 : offset32),
                   wide ? bytes64 : bytes32, ok);
    };
    bool found = false;
    for (std::uint64_t s = 0; s < shnum && ok; ++s) {
        if (field(s, 4, 4, 4, 4) != 11) continue;  // SHT_DYNSYM
        found = true;
        const std::uint64_t offset = field(s, 0x10, 0x18, 4, 8);
        const std::uint64_t size = field(s, 0x14, 0x20, 4, 8);
        const std::uint64_t link = field(s, 0x18, 0x28, 4, 4);
        const std::uint64_t entsize = field(s, 0x24, 0x38, 4, 8);
        if (!ok || link >= shnum || entsize < (wide ? 24u : 16u) || !r.Has(offset, size)) {
            error = "the ELF dynamic symbol table lies outside the file";
            return false;
        }
        const std::uint64_t strings = field(link, 0x10, 0x18, 4, 8);
        const std::uint64_t stringsSize = field(link, 0x14, 0x20, 4, 8);
        if (!ok || !r.Has(strings, stringsSize)) {
            error = "the ELF dynamic string table lies outside the file";
            return false;
        }
        for (std::uint64_t i = 1; i < size / entsize; ++i) {
            const std::uint64_t symbol = offset + i * entsize;
            const std::uint64_t name = r.U(symbol, 4, ok);
            const std::uint64_t info = r.U(symbol + (wide ? 4 : 12), 1, ok);
            const std::uint64_t other = r.U(symbol + (wide ? 5 : 13), 1, ok);
            const std::uint64_t shndx = r.U(symbol + (wide ? 6 : 14), 2, ok);
            const std::uint64_t binding = info >> 4;
            const std::uint64_t visibility = other & 3;
            if (!ok) break;
            if (shndx == 0 || (binding != 1 && binding != 2 && binding != 10)) continue;
            if (visibility != 0 && visibility != 3) continue;
            std::string text;
            if (name >= stringsSize || !r.Text(strings + name, text)) {
                error = "an ELF symbol name lies outside its string table";
                return false;
            }
            names.push_back(text);
        }
    }
    if (!ok) {
        error = "the ELF section table lies outside the file";
        return false;
    }
    if (!found) error = "";  // no dynamic symbols: nothing exported
    return true;
}

bool PeExports(const Reader& r, std::vector<std::string>& names, std::string& error) {
    bool ok = true;
    const std::uint64_t pe = r.U(0x3c, 4, ok);
    if (!ok || r.U(pe, 4, ok) != 0x00004550u) {
        error = "no PE header";
        return false;
    }
    const std::uint64_t coff = pe + 4;
    const std::uint64_t sections = r.U(coff + 2, 2, ok);
    const std::uint64_t optionalSize = r.U(coff + 16, 2, ok);
    const std::uint64_t optional = coff + 20;
    const std::uint64_t magic = r.U(optional, 2, ok);
    const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    if (!ok || (magic != 0x10b && magic != 0x20b) || directories + 8 > optional + optionalSize) {
        error = "no PE optional header";
        return false;
    }
    const std::uint64_t exportRva = r.U(directories, 4, ok);
    const std::uint64_t exportSize = r.U(directories + 4, 4, ok);
    if (!ok) {
        error = "the PE header lies outside the file";
        return false;
    }
    if (exportRva == 0 || exportSize == 0) return true;  // exports nothing
    const std::uint64_t table = optional + optionalSize;
    auto toOffset = [&](std::uint64_t rva, std::uint64_t& offset) {
        for (std::uint64_t s = 0; s < sections; ++s) {
            const std::uint64_t entry = table + s * 40;
            const std::uint64_t virtualSize = r.U(entry + 8, 4, ok);
            const std::uint64_t address = r.U(entry + 12, 4, ok);
            const std::uint64_t rawSize = r.U(entry + 16, 4, ok);
            const std::uint64_t raw = r.U(entry + 20, 4, ok);
            const std::uint64_t span = virtualSize > rawSize ? virtualSize : rawSize;
            if (ok && rva >= address && rva < address + span && rva - address < rawSize) {
                offset = raw + (rva - address);
                return r.Has(offset, 1);
            }
        }
        return false;
    };
    std::uint64_t directory = 0;
    if (!toOffset(exportRva, directory) || !r.Has(directory, 40)) {
        error = "the PE export directory lies outside the file";
        return false;
    }
    const std::uint64_t functions = r.U(directory + 20, 4, ok);
    const std::uint64_t named = r.U(directory + 24, 4, ok);
    const std::uint64_t base = r.U(directory + 16, 4, ok);
    const std::uint64_t nameTableRva = r.U(directory + 32, 4, ok);
    const std::uint64_t ordinalTableRva = r.U(directory + 36, 4, ok);
    if (!ok || functions > 65536 || named > functions) {
        error = "the PE export directory is malformed";
        return false;
    }
    std::vector<bool> hasName(static_cast<std::size_t>(functions), false);
    std::uint64_t nameTable = 0;
    std::uint64_t ordinalTable = 0;
    if (named > 0 && (!toOffset(nameTableRva, nameTable) || !toOffset(ordinalTableRva, ordinalTable) ||
                      !r.Has(nameTable, named * 4) || !r.Has(ordinalTable, named * 2))) {
        error = "the PE export name table lies outside the file";
        return false;
    }
    for (std::uint64_t i = 0; i < named; ++i) {
        std::uint64_t offset = 0;
        std::string text;
        if (!toOffset(r.U(nameTable + i * 4, 4, ok), offset) || !r.Text(offset, text)) {
            error = "a PE export name lies outside the file";
            return false;
        }
        names.push_back(text);
        const std::uint64_t ordinal = r.U(ordinalTable + i * 2, 2, ok);
        if (ordinal < functions) hasName[static_cast<std::size_t>(ordinal)] = true;
    }
    // Entries reachable by ordinal alone are exports too, unless empty.
    std::uint64_t functionTable = 0;
    const std::uint64_t functionTableRva = r.U(directory + 28, 4, ok);
    if (functions > 0 && toOffset(functionTableRva, functionTable) && r.Has(functionTable, functions * 4)) {
        for (std::uint64_t i = 0; i < functions; ++i) {
            if (!hasName[static_cast<std::size_t>(i)] && r.U(functionTable + i * 4, 4, ok) != 0) {
                names.push_back("ordinal " + std::to_string(base + i));
            }
        }
    }
    return ok;
}

}  // namespace

ModuleFormat FormatOf(const std::string& bytes) {
    if (bytes.size() >= 16 && bytes.compare(0, 4,
                                            "\x7f"
                                            "ELF") == 0)
        return ModuleFormat::kElf;
    if (bytes.size() >= 64 && bytes.compare(0, 2, "MZ") == 0) return ModuleFormat::kPe;
    return ModuleFormat::kUnknown;
}

const char* FormatName(ModuleFormat format) {
    switch (format) {
    case ModuleFormat::kElf: return "ELF";
    case ModuleFormat::kPe: return "PE";
    default: return "unknown";
    }
}

bool ReadModuleFile(const std::string& path, std::string& bytes, std::string& error) {
    return TolvPlatform::Files::ReadRegularFile(path, kModuleFileLimit, bytes, &error);
}

bool ExportedNames(const std::string& bytes, std::vector<std::string>& names, std::string& error) {
    names.clear();
    error.clear();
    const Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    switch (FormatOf(bytes)) {
    case ModuleFormat::kElf: return ElfExports(r, names, error);
    case ModuleFormat::kPe: return PeExports(r, names, error);
    default: error = "neither an ELF nor a PE file"; return false;
    }
}

bool FixedVersions(const unsigned char* data, std::size_t size, std::string& fileVersion, std::string& productVersion,
                   std::string& error) {
    // VS_FIXEDFILEINFO follows the record's key; it starts with its
    // signature, 4-byte aligned within the record.
    const Reader r(data, size);
    for (std::size_t at = 0; at + 52 <= size; at += 4) {
        bool ok = true;
        if (r.U(at, 4, ok) != 0xFEEF04BDu) continue;
        auto text = [&](std::uint64_t high, std::uint64_t low) {
            return std::to_string(high >> 16) + "." + std::to_string(high & 0xffff) + "." + std::to_string(low >> 16) +
                   "." + std::to_string(low & 0xffff);
        };
        fileVersion = text(r.U(at + 8, 4, ok), r.U(at + 12, 4, ok));
        productVersion = text(r.U(at + 16, 4, ok), r.U(at + 20, 4, ok));
        return ok;
    }
    error = "the version record holds no fixed file information";
    return false;
}

bool ReadSwf(const unsigned char* data, std::size_t size, SwfFacts& facts, std::string& error) {
    facts = SwfFacts{};
    const Reader r(data, size);
    if (size < 8 || !((data[0] == 'F' || data[0] == 'C' || data[0] == 'Z') && data[1] == 'W' && data[2] == 'S')) {
        error = "not an SWF file";
        return false;
    }
    facts.compressed = data[0] != 'F';
    facts.version = data[3];
    bool ok = true;
    facts.declaredLength = static_cast<std::uint32_t>(r.U(4, 4, ok));
    if (facts.compressed) return true;  // the tags are not readable as they are
    if (size < 9) {
        error = "the SWF header is cut short";
        return false;
    }
    const unsigned bits = data[8] >> 3;
    std::uint64_t at = 8 + (5 + 4 * bits + 7) / 8;
    at += 2;  // frame rate
    facts.frameCount = static_cast<int>(r.U(at, 2, ok));
    at += 2;
    const std::uint64_t end = facts.declaredLength < size ? facts.declaredLength : size;
    while (ok && at + 2 <= end) {
        const std::uint64_t header = r.U(at, 2, ok);
        at += 2;
        const std::uint64_t code = header >> 6;
        std::uint64_t length = header & 0x3f;
        if (length == 0x3f) {
            length = r.U(at, 4, ok);
            at += 4;
        }
        if (!ok || !r.Has(at, length) || at + length > end) {
            error = "an SWF tag runs past the end of the movie";
            return false;
        }
        if (code == 0) return true;  // End
        if (code == 43) {            // FrameLabel
            std::string label;
            if (r.Text(at, label, static_cast<std::size_t>(length))) facts.frameLabels.push_back(label);
        }
        at += length;
    }
    error = "the SWF movie has no End tag";
    return false;
}

}  // namespace TolvValidate
