/*
 * Reads executable modules and SWF movies from bytes already in memory, using bounds-checked
 * little-endian reads. FormatOf picks ELF or PE from the leading bytes, and ExportedNames hands
 * the buffer to the matching export reader; ResourceTable walks the three-level PE resource tree
 * down to file offsets and sizes. ReadVersionInfo and ReadSwf decode a single record or movie
 * given as a pointer and a size. Parsers share one habit: a read outside the buffer yields 0 and
 * clears an ok flag that stays cleared, so a group of reads can be tested once before its values
 * are relied on.
 */
#include "validator/module_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "platform/files.h"

namespace TolvValidate {

namespace {

// A key of a version record quoted for a message.
std::string Quoted16(const std::string& key) { return "\"" + key.substr(0, 40) + "\""; }

// Little-endian reads that refuse to leave the buffer.
class Reader {
public:
    // Keeps the pointer and copies nothing, so the buffer must outlive the Reader and stay
    // unchanged.
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    // Compares length with what is left instead of adding it to offset, as a sum of two large file
    // values could wrap round. With size 100, offset 96 and length 8, the test is 8 <= 4 and
    // fails. An empty range at the very end passes.
    bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // ok is only cleared here, never set, so one flag can cover a run of reads. The caller must
    // start it as true.
    std::uint64_t U(std::uint64_t offset, int bytes, bool& ok) const {
        if (!Has(offset, static_cast<std::uint64_t>(bytes))) {
            ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        // Goes from the highest byte down: the bytes 34 12 give 0x12 first, then 0x1234.
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data_[offset + static_cast<std::uint64_t>(i)];
        return value;
    }
    // A zero-terminated text at offset, at most limit bytes.
    bool Text(std::uint64_t offset, std::string& out, std::size_t limit = 4096) const {
        if (offset >= size_) return false;
        out.clear();
        // The limit counts the text without its zero. With limit 4, "abcd" and its zero are
        // accepted, while a fifth character ends the loop and the answer is false, with the
        // partial text left in out.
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

// The names a table gives may share bytes of the file (a name that is the
// tail of another), but never more in all than the file holds: beyond
// that, a crafted table is making the reader repeat itself.
class NameBudget {
public:
    explicit NameBudget(std::size_t fileSize) : left_(fileSize) {}
    bool Take(std::size_t bytes) {
        // The extra one is the terminating zero. With 10 left, a name of 5 bytes takes 6, and a
        // second such name is refused because only 4 remain. A refusal takes nothing.
        if (bytes + 1 > left_) return false;
        left_ -= bytes + 1;
        return true;
    }

private:
    std::size_t left_;
};

// Goes from the file header to the section table, then to the dynamic symbol section and the
// string section it links to. Names are appended as they are found, so after a false answer the
// list may hold some of them.
bool ElfExports(const Reader& r, std::size_t fileSize, std::vector<std::string>& names, std::string& error) {
    bool ok = true;
    // Byte 4 is the ELF class. 2 means 64-bit; any other value is read with the 32-bit layout.
    const bool wide = r.U(4, 1, ok) == 2;
    if (r.U(5, 1, ok) != 1) {
        error = "a big-endian ELF file";
        return false;
    }
    const std::uint64_t shoff = wide ? r.U(0x28, 8, ok) : r.U(0x20, 4, ok);
    const std::uint64_t shentsize = r.U(wide ? 0x3a : 0x2e, 2, ok);
    const std::uint64_t shnum = r.U(wide ? 0x3c : 0x30, 2, ok);
    // Entries may be larger than the standard header, since shentsize is used as the stride, but a
    // smaller one would make the field reads below run into the next entry.
    if (!ok || shoff == 0 || shnum == 0 || shentsize < (wide ? 64u : 40u)) {
        error = "the ELF file has no section table";
        return false;
    }
    // Both factors come from 16-bit fields, so the product cannot overflow.
    if (!r.Has(shoff, shnum * shentsize)) {
        error = "the ELF section table is cut short (" + std::to_string(shnum) + " sections declared)";
        return false;
    }
    // Reads one section header field, given its offset and width in both layouts. The section's
    // file offset, for example, is 4 bytes at 0x10 in a 32-bit file and 8 bytes at 0x18 in a
    // 64-bit one.
    auto field = [&](std::uint64_t section, int offset32, int offset64, int bytes32, int bytes64) {
        return r.U(shoff + section * shentsize + static_cast<std::uint64_t>(wide ? offset64 : offset32),
                   wide ? bytes64 : bytes32, ok);
    };
    // A file has at most one dynamic symbol table; a second is no module's.
    std::uint64_t dynsym = shnum;
    // Real indexes are below shnum, so dynsym equal to shnum means that none has been found yet.
    for (std::uint64_t s = 0; s < shnum && ok; ++s) {
        if (field(s, 4, 4, 4, 4) != 11) continue;  // SHT_DYNSYM
        if (dynsym != shnum) {
            error = "the ELF file has more than one dynamic symbol table";
            return false;
        }
        dynsym = s;
    }
    if (dynsym == shnum) return true;  // no dynamic symbols: nothing exported
    const std::uint64_t offset = field(dynsym, 0x10, 0x18, 4, 8);
    const std::uint64_t size = field(dynsym, 0x14, 0x20, 4, 8);
    // For a symbol table, the link field is the index of the section that holds its names.
    const std::uint64_t link = field(dynsym, 0x18, 0x28, 4, 4);
    const std::uint64_t entsize = field(dynsym, 0x24, 0x38, 4, 8);
    // The lower bound on entsize also keeps the division in the symbol loop from dividing by zero.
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
    NameBudget budget(fileSize);
    // Symbol 0 is the reserved null entry. The division drops an incomplete last entry: 100 bytes
    // of 24-byte symbols make 4 entries, of which 1 to 3 are read.
    for (std::uint64_t i = 1; i < size / entsize; ++i) {
        const std::uint64_t symbol = offset + i * entsize;
        const std::uint64_t name = r.U(symbol, 4, ok);
        // The 32-bit layout puts the value and size before these fields and the 64-bit layout puts
        // them after, hence the different offsets.
        const std::uint64_t info = r.U(symbol + (wide ? 4 : 12), 1, ok);
        const std::uint64_t other = r.U(symbol + (wide ? 5 : 13), 1, ok);
        const std::uint64_t shndx = r.U(symbol + (wide ? 6 : 14), 2, ok);
        const std::uint64_t binding = info >> 4;
        const std::uint64_t visibility = other & 3;
        if (!ok) break;
        // Section index 0 marks a symbol the module imports. Bindings 1, 2 and 10 are global, weak
        // and GNU unique; local symbols are not exports.
        if (shndx == 0 || (binding != 1 && binding != 2 && binding != 10)) continue;
        // Default (0) and protected (3) symbols can be seen from other modules; internal and
        // hidden ones cannot.
        if (visibility != 0 && visibility != 3) continue;
        std::string text;
        if (name >= stringsSize || !r.Text(strings + name, text)) {
            error = "an ELF symbol name lies outside its string table";
            return false;
        }
        if (!budget.Take(text.size())) {
            error = "the ELF symbol names add up to more than the file's size";
            return false;
        }
        names.push_back(text);
    }
    if (!ok) {
        error = "the ELF dynamic symbol table lies outside the file";
        return false;
    }
    return true;
}

// A PE section's place in memory and in the file.
struct PeSection {
    // address and span are relative to the image base, raw and rawSize are places in the file.
    // span is the larger of the virtual and the raw size.
    std::uint64_t address, span, raw, rawSize;
};

// The section table, read once in address order so that each address it maps
// is one search. The caller has checked that the table lies inside the file.
class PeSections {
public:
    // Holds a reference to the Reader, which must outlive this object. A failed read clears ok but
    // does not stop the loop.
    PeSections(const Reader& r, std::uint64_t table, std::uint64_t count, bool& ok) : r_(r) {
        for (std::uint64_t s = 0; s < count; ++s) {
            const std::uint64_t entry = table + s * 40;
            const std::uint64_t virtualSize = r.U(entry + 8, 4, ok);
            const std::uint64_t rawSize = r.U(entry + 16, 4, ok);
            sections_.push_back(PeSection{r.U(entry + 12, 4, ok), virtualSize > rawSize ? virtualSize : rawSize,
                                          r.U(entry + 20, 4, ok), rawSize});
        }
        // The sort is what makes the binary search in ToOffset valid. Being stable, it keeps
        // sections with equal addresses in table order, and the search then picks the last of
        // them.
        std::stable_sort(sections_.begin(), sections_.end(),
                         [](const PeSection& a, const PeSection& b) { return a.address < b.address; });
    }

    // The file offset of `rva`, or false where no section holds it in the file.
    bool ToOffset(std::uint64_t rva, std::uint64_t& offset) const {
        // Finds the first section that starts after rva; the one before it is the only candidate.
        // With sections at 0x1000 (raw 0x400) and 0x2000, rva 0x1010 picks the first and gives
        // file offset 0x410.
        auto after = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                      [](std::uint64_t value, const PeSection& s) { return value < s.address; });
        if (after == sections_.begin()) return false;
        const PeSection& s = *(after - 1);
        // Addresses beyond rawSize exist only in memory, where the loader fills them with zeros,
        // so they have no file offset.
        if (rva - s.address >= s.span || rva - s.address >= s.rawSize) return false;
        offset = s.raw + (rva - s.address);
        // Vouches for a single byte. Callers check the full length of what they go on to read.
        return r_.Has(offset, 1);
    }

private:
    const Reader& r_;
    std::vector<PeSection> sections_;
};

bool PeExports(const Reader& r, std::size_t fileSize, std::vector<std::string>& names, std::string& error) {
    bool ok = true;
    // The DOS header keeps the offset of the PE signature at 0x3c.
    const std::uint64_t pe = r.U(0x3c, 4, ok);
    if (!ok || r.U(pe, 4, ok) != 0x00004550u) {
        error = "no PE header";
        return false;
    }
    const std::uint64_t coff = pe + 4;
    const std::uint64_t sectionCount = r.U(coff + 2, 2, ok);
    const std::uint64_t optionalSize = r.U(coff + 16, 2, ok);
    const std::uint64_t optional = coff + 20;
    const std::uint64_t magic = r.U(optional, 2, ok);
    // PE32+ (0x20b) has wider fields ahead of the data directories, which moves them from 96 to
    // 112.
    const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    // The export directory is the first one and takes 8 bytes, which must lie within the optional
    // header's declared size.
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
    // Sections start where the declared optional header ends, so the declared size is used here
    // and not the one the magic implies.
    const std::uint64_t table = optional + optionalSize;
    if (!r.Has(table, sectionCount * 40)) {
        error = "the PE section table is cut short (" + std::to_string(sectionCount) + " sections declared)";
        return false;
    }
    if (exportRva == 0 || exportSize == 0) return true;  // exports nothing
    const PeSections sections(r, table, sectionCount, ok);
    std::uint64_t directory = 0;
    if (!sections.ToOffset(exportRva, directory) || !r.Has(directory, 40)) {
        error = "the PE export directory lies outside the file";
        return false;
    }
    const std::uint64_t functions = r.U(directory + 20, 4, ok);
    const std::uint64_t named = r.U(directory + 24, 4, ok);
    const std::uint64_t base = r.U(directory + 16, 4, ok);
    const std::uint64_t nameTableRva = r.U(directory + 32, 4, ok);
    const std::uint64_t ordinalTableRva = r.U(directory + 36, 4, ok);
    // A name is tied to its function by a two-byte index, which can reach 65536 functions at most.
    // The limit also bounds the size of hasName and keeps the table sizes below from overflowing.
    if (!ok || functions > 65536 || named > functions) {
        error = "the PE export directory is malformed";
        return false;
    }
    std::uint64_t nameTable = 0;
    std::uint64_t ordinalTable = 0;
    // A module that exports by ordinal alone has no name tables, so their addresses are looked at
    // only when names are declared.
    if (named > 0 &&
        (!sections.ToOffset(nameTableRva, nameTable) || !sections.ToOffset(ordinalTableRva, ordinalTable) ||
         !r.Has(nameTable, named * 4) || !r.Has(ordinalTable, named * 2))) {
        error = "the PE export name table lies outside the file";
        return false;
    }
    std::uint64_t functionTable = 0;
    const std::uint64_t functionTableRva = r.U(directory + 28, 4, ok);
    const bool functionsPresent =
        functions > 0 && sections.ToOffset(functionTableRva, functionTable) && r.Has(functionTable, functions * 4);
    // Without the address table the names can still be listed, so its absence is an error only
    // when there are no names. Otherwise just the ordinal-only pass is skipped.
    if (functions > 0 && !functionsPresent && named == 0) {
        error = "the PE export address table lies outside the file";
        return false;
    }
    std::vector<bool> hasName(static_cast<std::size_t>(functions), false);
    NameBudget budget(fileSize);
    for (std::uint64_t i = 0; i < named; ++i) {
        std::uint64_t offset = 0;
        std::string text;
        if (!sections.ToOffset(r.U(nameTable + i * 4, 4, ok), offset) || !r.Text(offset, text)) {
            error = "a PE export name lies outside the file";
            return false;
        }
        if (!budget.Take(text.size())) {
            error = "the PE export names add up to more than the file's size";
            return false;
        }
        names.push_back(text);
        // This value is an index into the address table, without the ordinal base. With base 5,
        // three functions and names for indexes 0 and 2, the entry left over is index 1, reported
        // as "ordinal 6".
        const std::uint64_t ordinal = r.U(ordinalTable + i * 2, 2, ok);
        // An index outside the table marks nothing, though its name stays in the list. The test
        // also keeps the write inside hasName.
        if (ordinal < functions) hasName[static_cast<std::size_t>(ordinal)] = true;
    }
    // Entries reachable by ordinal alone are exports too, unless empty.
    if (functionsPresent) {
        for (std::uint64_t i = 0; i < functions; ++i) {
            if (!hasName[static_cast<std::size_t>(i)] && r.U(functionTable + i * 4, 4, ok) != 0) {
                names.push_back("ordinal " + std::to_string(base + i));
            }
        }
    }
    if (!ok) {
        error = "the PE export tables lie outside the file";
        return false;
    }
    return true;
}

}  // namespace

// Each entry gets the type, name and language on its path and the place of its data in bytes. On
// failure, entries may hold those found before the fault.
bool ResourceTable(const std::string& bytes, std::vector<ResourceEntry>& entries, std::string& error) {
    entries.clear();
    error.clear();
    const Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (FormatOf(bytes) != ModuleFormat::kPe) {
        error = "not a PE file";
        return false;
    }
    bool ok = true;
    const std::uint64_t pe = r.U(0x3c, 4, ok);
    if (!ok || r.U(pe, 4, ok) != 0x00004550u) {
        error = "no PE header";
        return false;
    }
    const std::uint64_t sectionCount = r.U(pe + 6, 2, ok);
    const std::uint64_t optionalSize = r.U(pe + 20, 2, ok);
    const std::uint64_t optional = pe + 24;
    const std::uint64_t magic = r.U(optional, 2, ok);
    const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    // Resources are the third directory, at 16 to 24, so all three must fit in the optional
    // header.
    if (!ok || (magic != 0x10b && magic != 0x20b) || directories + 24 > optional + optionalSize) {
        error = "no PE optional header with a resource directory";
        return false;
    }
    const std::uint64_t rootRva = r.U(directories + 16, 4, ok);
    const std::uint64_t table = optional + optionalSize;
    if (!ok || !r.Has(table, sectionCount * 40)) {
        error = "the PE section table is cut short (" + std::to_string(sectionCount) + " sections declared)";
        return false;
    }
    // No resource directory is a success with no entries.
    if (rootRva == 0) return true;
    const PeSections sections(r, table, sectionCount, ok);
    std::uint64_t root = 0;
    if (!sections.ToOffset(rootRva, root)) {
        error = "the resource directory lies outside the file";
        return false;
    }
    // Offsets inside the table are from its root. Each directory is read
    // once: a table that points back into itself is refused.
    std::set<std::uint64_t> seen;
    // With the high bit clear the field is a number, so 16 becomes "#16". With it set, the rest is
    // the offset of a UTF-16 name preceded by its length in units.
    auto nameOf = [&](std::uint64_t field, std::string& out) {
        if ((field & 0x80000000u) == 0) {
            out = "#" + std::to_string(field & 0xffff);
            return true;
        }
        const std::uint64_t at = root + (field & 0x7fffffffu);
        const std::uint64_t length = r.U(at, 2, ok);
        if (!ok || !r.Has(at + 2, length * 2)) return false;
        out.clear();
        for (std::uint64_t i = 0; i < length; ++i) {
            const std::uint64_t unit = r.U(at + 2 + i * 2, 2, ok);
            // Characters outside printable ASCII become '?', so two different names can come out
            // alike.
            out.push_back(unit >= 0x20 && unit < 0x7f ? static_cast<char>(unit) : '?');
        }
        return true;
    };
    // The levels are 0 for type, 1 for name and 2 for language. path is passed by value so that
    // each branch fills in its own copy.
    std::function<bool(std::uint64_t, int, ResourceEntry)> walk = [&](std::uint64_t at, int level, ResourceEntry path) {
        // Offsets are never removed from the set, so a directory shared by two parents is refused
        // as well. This keeps the total work within the number of distinct directories.
        if (!seen.insert(at).second) {
            error = "the resource table points back into itself";
            return false;
        }
        // The entries follow a 16-byte header, 8 bytes each, with the named ones and the numbered
        // ones in one array.
        const std::uint64_t named = r.U(at + 12, 2, ok);
        const std::uint64_t numbered = r.U(at + 14, 2, ok);
        if (!ok || !r.Has(at + 16, (named + numbered) * 8)) {
            error = "a resource directory lies outside the file";
            return false;
        }
        for (std::uint64_t i = 0; i < named + numbered; ++i) {
            const std::uint64_t field = r.U(at + 16 + i * 8, 4, ok);
            const std::uint64_t target = r.U(at + 20 + i * 8, 4, ok);
            ResourceEntry entry = path;
            if (level == 2) {
                entry.language = static_cast<std::uint32_t>(field & 0xffff);
            } else {
                std::string name;
                if (!nameOf(field, name)) {
                    error = "a resource name lies outside the file";
                    return false;
                }
                (level == 0 ? entry.type : entry.name) = name;
            }
            const bool isDirectory = (target & 0x80000000u) != 0;
            // Levels 0 and 1 must lead to directories and level 2 to data. This also ends the
            // recursion at the third level.
            if (isDirectory != (level < 2)) {
                error = "the resource table is not three levels deep";
                return false;
            }
            if (isDirectory) {
                if (!walk(root + (target & 0x7fffffffu), level + 1, entry)) return false;
                continue;
            }
            // The data entry is found from the table's root, but the address it holds is relative
            // to the image and has to go through the sections.
            const std::uint64_t datum = root + target;
            const std::uint64_t dataRva = r.U(datum, 4, ok);
            entry.size = r.U(datum + 4, 4, ok);
            if (!ok || !sections.ToOffset(dataRva, entry.offset) || !r.Has(entry.offset, entry.size)) {
                error = "the data of resource " + entry.type + " " + entry.name + " lies outside the file";
                return false;
            }
            entries.push_back(entry);
        }
        return true;
    };
    if (!walk(root, 0, ResourceEntry{})) return false;
    if (!ok) {
        error = "the resource table is cut short";
        return false;
    }
    return true;
}

ModuleFormat FormatOf(const std::string& bytes) {
    // The minimum size covers the ELF identification bytes. The literal is in two pieces because
    // 'E' is a hex digit and would otherwise be taken into the \x escape.
    if (bytes.size() >= 16 && bytes.compare(0, 4,
                                            "\x7f"
                                            "ELF") == 0)
        return ModuleFormat::kElf;
    // 64 bytes is a whole DOS header, including the PE offset at 0x3c.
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

// Both outputs are cleared first, so nothing from an earlier call remains. When the answer is
// false, names may still be incomplete.
bool ExportedNames(const std::string& bytes, std::vector<std::string>& names, std::string& error) {
    names.clear();
    error.clear();
    const Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    switch (FormatOf(bytes)) {
    case ModuleFormat::kElf: return ElfExports(r, bytes.size(), names, error);
    case ModuleFormat::kPe: return PeExports(r, bytes.size(), names, error);
    default: error = "neither an ELF nor a PE file"; return false;
    }
}

// Searches for the signature at each 4-byte step without following the block structure;
// ReadVersionInfo is the one that parses it.
bool FixedVersions(const unsigned char* data, std::size_t size, std::string& fileVersion, std::string& productVersion,
                   std::string& error) {
    // VS_FIXEDFILEINFO follows the record's key; it starts with its
    // signature, 4-byte aligned within the record.
    const Reader r(data, size);
    // The structure is 52 bytes long, so a match always has all its fields inside the buffer. A
    // shorter record never enters the loop.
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

namespace {

// One block of a version record: its key, its value's place and its
// children's span.
struct VersionBlock {
    std::string key;
    // Places here are counted from the start of the record, and end is the first byte after the
    // block.
    std::uint64_t valueAt = 0, valueBytes = 0;
    bool text = false;
    std::uint64_t childrenAt = 0, end = 0;
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays. Padding is counted from the start of
// the record, so the data given must begin there.
std::uint64_t Align4(std::uint64_t at) { return (at + 3) & ~static_cast<std::uint64_t>(3); }

// A zero-terminated UTF-16 text at at, before end; other than ASCII as '?'.
bool Utf16(const Reader& r, std::uint64_t& at, std::uint64_t end, std::string& out) {
    out.clear();
    bool ok = true;
    // at is moved along with the reading and ends just after the terminating zero, which is where
    // ReadBlock starts to look for the value.
    while (at + 2 <= end) {
        const std::uint64_t unit = r.U(at, 2, ok);
        at += 2;
        if (!ok) return false;
        if (unit == 0) return true;
        out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return false;
}

// A block is three 16-bit fields, a key, padding, a value, padding and then its children. For the
// key "Translation" at 0, the key ends at 6 + 24 = 30 and the value starts at 32.
bool ReadBlock(const Reader& r, std::uint64_t at, std::uint64_t limit, VersionBlock& block, std::string& error) {
    bool ok = true;
    const std::uint64_t length = r.U(at, 2, ok);
    const std::uint64_t valueLength = r.U(at + 2, 2, ok);
    const std::uint64_t type = r.U(at + 4, 2, ok);
    // A length below its own 6-byte header is refused, which also guarantees that a loop over
    // sibling blocks moves forward.
    if (!ok || length < 6 || at + length > limit) {
        error = "a block of the version record runs past its parent";
        return false;
    }
    block.end = at + length;
    std::uint64_t cursor = at + 6;
    if (!Utf16(r, cursor, block.end, block.key)) {
        error = "a key of the version record runs past its block";
        return false;
    }
    block.text = type == 1;
    block.valueAt = Align4(cursor);
    // The length of a text value counts 16-bit units, that of a binary value counts bytes.
    block.valueBytes = block.text ? valueLength * 2 : valueLength;
    // A block without a value may end right after its key, before the padding. Its valueAt then
    // lies past end, which is no error.
    if (block.valueAt + block.valueBytes > block.end && valueLength > 0) {
        error = "the value of " + Quoted16(block.key) + " runs past its block";
        return false;
    }
    block.childrenAt = Align4(block.valueAt + block.valueBytes);
    return true;
}

}  // namespace

bool ReadVersionInfo(const unsigned char* data, std::size_t size, VersionInfo& info, std::string& error) {
    info = VersionInfo{};
    const Reader r(data, size);
    VersionBlock root;
    if (!ReadBlock(r, 0, size, root, error)) return false;
    if (root.key != "VS_VERSION_INFO") {
        error = "the version record's key is " + Quoted16(root.key) + ", not \"VS_VERSION_INFO\"";
        return false;
    }
    bool ok = true;
    if (root.valueBytes < 52 || r.U(root.valueAt, 4, ok) != 0xFEEF04BDu) {
        error = "the version record holds no fixed file information";
        return false;
    }
    auto text = [&](std::uint64_t high, std::uint64_t low) {
        return std::to_string(high >> 16) + "." + std::to_string(high & 0xffff) + "." + std::to_string(low >> 16) +
               "." + std::to_string(low & 0xffff);
    };
    info.fileVersion = text(r.U(root.valueAt + 8, 4, ok), r.U(root.valueAt + 12, 4, ok));
    info.productVersion = text(r.U(root.valueAt + 16, 4, ok), r.U(root.valueAt + 20, 4, ok));
    info.fileType = static_cast<std::uint32_t>(r.U(root.valueAt + 36, 4, ok));
    // Children of a block, each read by visit; every step moves on.
    auto children = [&](const VersionBlock& parent, const std::function<bool(const VersionBlock&)>& visit) {
        // Fewer than 6 bytes cannot hold another block and are passed over. Where childrenAt is
        // already past the end, there are no children.
        for (std::uint64_t at = parent.childrenAt; at + 6 <= parent.end;) {
            VersionBlock child;
            if (!ReadBlock(r, at, parent.end, child, error) || !visit(child)) return false;
            // A block's length leaves out the padding after it, so the next sibling starts at the
            // aligned offset.
            at = Align4(child.end);
        }
        return true;
    };
    // The nesting is block, then string table, then single strings. Top-level blocks with other
    // keys are skipped without an error.
    const bool read = children(root, [&](const VersionBlock& block) {
        if (block.key == "StringFileInfo") {
            return children(block, [&](const VersionBlock& table) {
                VersionInfo::StringTable strings;
                strings.key = table.key;
                const bool each = children(table, [&](const VersionBlock& value) {
                    std::string textValue;
                    std::uint64_t cursor = value.valueAt;
                    // The two extra bytes take in a terminator that the length left out: "1.0"
                    // declared as 3 units has its zero in the fourth. A value with no terminator
                    // in reach is kept as an empty string.
                    if (value.valueBytes > 0 &&
                        !Utf16(r, cursor, std::min(value.valueAt + value.valueBytes + 2, value.end), textValue)) {
                        textValue.clear();
                    }
                    // Appended in file order, so a repeated key stays in the list twice.
                    strings.values.emplace_back(value.key, textValue);
                    return true;
                });
                info.stringTables.push_back(strings);
                return each;
            });
        }
        if (block.key == "VarFileInfo") {
            return children(block, [&](const VersionBlock& var) {
                if (var.key != "Translation") return true;
                // The value is an array of language and code page pairs; a remainder under 4 bytes
                // is ignored.
                for (std::uint64_t at = var.valueAt; at + 4 <= var.valueAt + var.valueBytes; at += 4) {
                    const std::uint64_t language = r.U(at, 2, ok);
                    const std::uint64_t codePage = r.U(at + 2, 2, ok);
                    // Language 0x0409 with code page 0x04b0 is stored as 0x040904b0.
                    info.translations.push_back(static_cast<std::uint32_t>(language << 16 | codePage));
                }
                return ok;
            });
        }
        return true;
    });
    if (!read) return false;
    if (!ok) {
        error = "the version record is cut short";
        return false;
    }
    return true;
}

bool ReadSwf(const unsigned char* data, std::size_t size, SwfFacts& facts, std::string& error) {
    facts = SwfFacts{};
    const Reader r(data, size);
    // The first letter tells how the body is stored: F is plain, C and Z are compressed.
    if (size < 8 || !((data[0] == 'F' || data[0] == 'C' || data[0] == 'Z') && data[1] == 'W' && data[2] == 'S')) {
        error = "not an SWF file";
        return false;
    }
    facts.compressed = data[0] != 'F';
    facts.version = data[3];
    bool ok = true;
    facts.declaredLength = static_cast<std::uint32_t>(r.U(4, 4, ok));
    // For a compressed movie only the version and the declared length are filled in; the frame
    // count and labels keep their initial values.
    if (facts.compressed) return true;  // the tags are not readable as they are
    if (size < 9) {
        error = "the SWF header is cut short";
        return false;
    }
    // The frame rectangle starts with a 5-bit width, followed by four numbers of that many bits.
    const unsigned bits = data[8] >> 3;
    // Rounds the rectangle up to whole bytes. A width of 15 gives 5 + 60 = 65 bits, so 9 bytes,
    // and the frame rate starts at 17.
    std::uint64_t at = 8 + (5 + 4 * bits + 7) / 8;
    at += 2;  // frame rate
    facts.frameCount = static_cast<int>(r.U(at, 2, ok));
    at += 2;
    // The tags stop at the declared length or the end of the data, whichever comes first.
    const std::uint64_t end = facts.declaredLength < size ? facts.declaredLength : size;
    while (ok && at + 2 <= end) {
        const std::uint64_t header = r.U(at, 2, ok);
        at += 2;
        // The upper ten bits are the tag's code and the lower six its length: 0x0AC5 is code 43
        // with 5 bytes.
        const std::uint64_t code = header >> 6;
        std::uint64_t length = header & 0x3f;
        // 0x3f is no length but a sign that the real one follows in 4 bytes.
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
            // A label whose terminator is not found within the limit is left out and the walk goes
            // on. Bytes after the zero are skipped with the rest of the tag.
            if (r.Text(at, label, static_cast<std::size_t>(length))) facts.frameLabels.push_back(label);
        }
        at += length;
    }
    // Reached when the tags run out before code 0, and also when the header fields could not be
    // read. facts keeps what was gathered until then.
    error = "the SWF movie has no End tag";
    return false;
}

}  // namespace TolvValidate
