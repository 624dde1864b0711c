#include "brindlex/xlsx/write/archive/package_rewrite.h"

#include "brindlex/xlsx/package/archive.h"
#include "brindlex/xlsx/package/compression_ratio.h"
#include "brindlex/xlsx/package/sliced_deflate.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "support/zip_builder.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <string>

namespace brindlex::xlsx {
namespace {

using testing::archive_over;

constexpr std::uint64_t ratio = workbook::ReadLimits{}.max_compression_ratio;

// Deflated as the writer deflates a replaced part: libdeflate at level 6.
bool deflates_within_ratio(const std::string& text)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
    std::size_t size = libdeflate_deflate_compress(compressor, text.data(), text.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return within_compression_ratio(size, text.size(), ratio);
}

// Two runs of one letter a byte apart: the shorter deflates within the read
// limit's ratio, the longer past it. Long runs deflate at about 1000:1.
std::pair<std::string, std::string> runs_across_the_ratio()
{
    constexpr std::size_t step = 256;
    std::size_t length = step;
    while (deflates_within_ratio(std::string(length, 'a')))
        length += step;
    std::size_t past = length - step + 1;
    while (deflates_within_ratio(std::string(past, 'a')))
        ++past;
    return {std::string(past - 1, 'a'), std::string(past, 'a')};
}

// A replaced part keeps its source entry's method unless deflating it would
// put it past the ratio the default read limits allow; then it is stored, so
// the package reopens. Kept entries stay the source's bytes.
TEST(PackageRewrite, ReplacedPartIsStoredWhenDeflatingWouldPassTheReadRatio)
{
    auto [within, past] = runs_across_the_ratio();
    ASSERT_TRUE(deflates_within_ratio(within));
    ASSERT_FALSE(deflates_within_ratio(past));
    std::string kept = "<kept>" + std::string(1000, 'k') + "</kept>";
    struct Case {
        std::string text;
        std::uint16_t source_method;
        std::uint16_t written_method;
    };
    const Case cases[] = {
        {within, zip_method_deflate, zip_method_deflate},
        {past, zip_method_deflate, zip_method_stored},
        {past, zip_method_stored, zip_method_stored},
        {"", zip_method_deflate, zip_method_deflate},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.text.size()) + " bytes, source method " + std::to_string(item.source_method));
        std::string source =
            testing::ZipBuilder().add("xl/a.xml", "<a/>", item.source_method).add("xl/kept.xml", kept).build();
        SourceArchive archive = archive_over(source);
        PackageRewritePlan plan;
        plan.replacements.emplace(PartName::from_canonical("xl/a.xml"), item.text);
        std::string output =
            write_rewritten_package(validate_package_plan(archive, std::move(plan), {}).value(), archive).value();

        ZipArchive reopened = ZipArchive::open(output).value();
        ASSERT_EQ(reopened.entry_count(), 2U);
        const ZipEntry& replaced = reopened.entry(0);
        EXPECT_EQ(replaced.method, item.written_method);
        EXPECT_EQ(replaced.version_needed, item.written_method == zip_method_stored ? 10 : 20);
        EXPECT_EQ(replaced.uncompressed_size, item.text.size());
        EXPECT_EQ(reopened.read_uncompressed(0, item.text.size()).value(), item.text);
        ZipArchive before = ZipArchive::open(source).value();
        EXPECT_EQ(reopened.raw_data(1).value(), before.raw_data(1).value());
        EXPECT_EQ(reopened.entry(1).method, zip_method_deflate);
        EXPECT_TRUE(check_archive(output, workbook::ReadLimits{}).has_value());
    }
}

// A replaced part deflated while it was written is written as that stream
// where it holds the part's length and checksum; otherwise the part is
// deflated as any other, and it reads back as itself either way.
TEST(PackageRewrite, AStreamDeflatedWhileThePartWasWrittenIsUsedWhereItHoldsThePart)
{
    const std::string text = "<a>" + std::string(5000, 'x') + "</a>";
    // The package's deflate, named so beside the test archives' own helper of that name.
    const std::string own = xlsx::deflate_raw(text).value();
    // Another valid stream of the same bytes (stored blocks), so its use shows in the entry.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(0);
    std::string other(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
    other.resize(libdeflate_deflate_compress(compressor, text.data(), text.size(), other.data(), other.size()));
    libdeflate_free_compressor(compressor);
    ASSERT_NE(other, own);
    const std::uint32_t crc = zip_crc32(text);
    struct Case {
        const char* name;
        std::optional<detail::DeflatedPart> streamed;
        std::string written;
    };
    const Case cases[] = {
        {"the stream of the part", detail::DeflatedPart{other, crc, text.size(), {}}, other},
        {"another checksum", detail::DeflatedPart{other, crc ^ 1, text.size(), {}}, own},
        {"another length", detail::DeflatedPart{other, crc, text.size() - 1, {}}, own},
        {"none", std::nullopt, own},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::string source = testing::ZipBuilder().add("xl/a.xml", "<a/>", zip_method_deflate).build();
        SourceArchive archive = archive_over(source);
        PackageRewritePlan plan;
        const PartName part = PartName::from_canonical("xl/a.xml");
        plan.replacements.emplace(part, text);
        if (item.streamed)
            plan.deflated.emplace(part, *item.streamed);
        std::string output =
            write_rewritten_package(validate_package_plan(archive, std::move(plan), {}).value(), archive).value();
        ZipArchive reopened = ZipArchive::open(output).value();
        EXPECT_EQ(reopened.raw_data(0).value(), item.written);
        EXPECT_EQ(reopened.read_uncompressed(0, text.size()).value(), text);
    }
}

} // namespace
} // namespace brindlex::xlsx
