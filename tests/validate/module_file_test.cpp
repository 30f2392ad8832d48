// The validator's readers of module files and movies on the real module:
// what they find, and that no cut or damaged file makes them read past
// the end (the sanitizer trees run these).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "validator/module_file.h"

namespace {

using TolvValidate::ExportedNames;
using TolvValidate::FixedVersions;
using TolvValidate::ReadSwf;
using TolvValidate::SwfFacts;

std::string Read(const char* path) {
    std::string bytes, error;
    EXPECT_TRUE(TolvValidate::ReadModuleFile(path, bytes, error)) << path << ": " << error;
    return bytes;
}

TEST(ModuleFile, TheModuleExportsExactlyTheCreatorInterfaceMembers) {
    const std::string bytes = Read(TOLV_TEST_MODULE);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExportedNames(bytes, names, error)) << error;
    const std::set<std::string> found(names.begin(), names.end());
    const std::set<std::string> expected = {
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1Ev",     "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2Ev",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatorC1ERKS0_", "_ZN12TolvWorkFlow21IFactoryObjectCreatorC2ERKS0_",
        "_ZN12TolvWorkFlow21IFactoryObjectCreatoraSERKS0_", "_ZTVN12TolvWorkFlow21IFactoryObjectCreatorE",
    };
    EXPECT_EQ(found, expected);
}

TEST(ModuleFile, TheExtraExportOfTheGalleryIsSeen) {
    const std::string bytes = Read(TOLV_TEST_EXTRA_EXPORT_MODULE);
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ExportedNames(bytes, names, error)) << error;
    EXPECT_NE(std::find(names.begin(), names.end(), "TolvGalleryExtraEntry"), names.end());
}

TEST(ModuleFile, CutOrDamagedModuleFilesAreAnsweredNotOverrun) {
    const std::string bytes = Read(TOLV_TEST_MODULE);
    ASSERT_GT(bytes.size(), 4096u);
    std::vector<std::string> names;
    std::string error;
    // Cut at many places, among them every byte of the headers.
    for (std::size_t size = 0; size < bytes.size(); size += size < 1024 ? 1 : bytes.size() / 509) {
        ExportedNames(bytes.substr(0, size), names, error);
    }
    // Each header byte set to 0xFF in turn: offsets and counts run wild.
    for (std::size_t at = 0; at < 1024; ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(0xFF);
        ExportedNames(damaged, names, error);
    }
    EXPECT_FALSE(ExportedNames("not a module at all", names, error));
    EXPECT_FALSE(error.empty());
}

TEST(ModuleFile, TheMovieIsAnUncompressedSwf5WithItsEntryLabel) {
    const std::string movie = Read(TOLV_TEST_MOVIE);
    SwfFacts facts;
    std::string error;
    ASSERT_TRUE(ReadSwf(reinterpret_cast<const unsigned char*>(movie.data()), movie.size(), facts, error)) << error;
    EXPECT_FALSE(facts.compressed);
    EXPECT_EQ(facts.version, 5);
    EXPECT_EQ(facts.declaredLength, movie.size());
    EXPECT_NE(std::find(facts.frameLabels.begin(), facts.frameLabels.end(), "ExternalEntryFrame"),
              facts.frameLabels.end());
    for (std::size_t size = 0; size < movie.size(); size += size < 256 ? 1 : movie.size() / 301) {
        // A cut movie: its last tag runs past the end, or its End tag is gone.
        EXPECT_FALSE(ReadSwf(reinterpret_cast<const unsigned char*>(movie.data()), size, facts, error)) << size;
    }
}

TEST(ModuleFile, FixedVersionsAreReadFromTheFixedFileInformation) {
    // wLength, wValueLength, wType, "VS_VERSION_INFO" in UTF-16, padding,
    // then VS_FIXEDFILEINFO: signature, struct version, file MS/LS,
    // product MS/LS.
    std::vector<unsigned char> record(40, 0);
    const std::uint32_t words[] = {
        0xFEEF04BDu, 0x00010000u, 0x00020000u, 0x00030004u, 0x00050006u, 0x00070008u, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint32_t word : words) {
        for (int i = 0; i < 4; ++i) record.push_back(static_cast<unsigned char>(word >> (8 * i)));
    }
    std::string file, product, error;
    ASSERT_TRUE(FixedVersions(record.data(), record.size(), file, product, error)) << error;
    EXPECT_EQ(file, "2.0.3.4");
    EXPECT_EQ(product, "5.6.7.8");
    EXPECT_FALSE(FixedVersions(record.data(), 44, file, product, error));
}

}  // namespace
