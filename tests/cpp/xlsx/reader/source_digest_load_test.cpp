#include "brindlex/xlsx/reader/load.h"

#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace brindlex::xlsx {
namespace {

// The open leaves the archive digest to its first reader; that reader gets
// the digest of the bytes read, and the model and the source package share it.
TEST(LoadDigest, TakenWhenFirstReadAndSharedByModelAndSource)
{
    const std::string bytes = testing::TestPackage::minimal().zip();
    const workbook::Sha256Digest eager = sha256_digest(bytes);
    const std::string path = ::testing::TempDir() + "brindlex_source_digest_load.xlsx";
    std::ofstream(path, std::ios::binary) << bytes;
    auto from_file = open_package_file(::open(path.c_str(), O_RDONLY), {});
    std::remove(path.c_str());
    auto from_bytes = load_package_bytes(bytes, {});
    ASSERT_TRUE(from_file.has_value()) << from_file.error().debug();
    ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().debug();
    for (const LoadedPackage* loaded : {&*from_file, &*from_bytes}) {
        const workbook::WorkbookModel copied = loaded->workbook;
        EXPECT_FALSE(loaded->workbook.source_input_hash.computed());
        EXPECT_FALSE(loaded->source.source_digest.computed());
        EXPECT_EQ(copied.source_input_hash.value(), eager);
        EXPECT_TRUE(loaded->workbook.source_input_hash.computed());
        EXPECT_TRUE(loaded->source.source_digest.computed());
        EXPECT_EQ(loaded->workbook.source_input_hash.value(), eager);
        EXPECT_EQ(loaded->source.source_digest.value(), eager);
    }
}

// Loads given no digest record none in the model and zeros in the source
// package, as the checks of a save's output expect.
TEST(LoadDigest, NoneGivenIsNoneInTheModel)
{
    const std::string bytes = testing::TestPackage::minimal().zip();
    auto loaded = load_package(std::make_shared<const std::string>(bytes), {}, SourceKind::Bytes, std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug();
    EXPECT_FALSE(loaded->workbook.source_input_hash.has_value());
    EXPECT_EQ(loaded->source.source_digest.value(), workbook::Sha256Digest{});
    auto given = load_package(std::make_shared<const std::string>(bytes), {}, SourceKind::Bytes, sha256_digest("x"));
    ASSERT_TRUE(given.has_value()) << given.error().debug();
    EXPECT_EQ(given->workbook.source_input_hash.value(), sha256_digest("x"));
    EXPECT_EQ(given->source.source_digest.value(), sha256_digest("x"));
}

} // namespace
} // namespace brindlex::xlsx
