/*
 * Checks that write_checked_package returns the same bytes as a plain rewrite while its checks
 * read a stored form of the same entries. CheckedWriteSource holds a small package and makes plans
 * that replace two of its three parts, one by a text of about two megabytes. The tests pass such a
 * plan with a PackageChecks, whose first callback is given a length and whose second is given the
 * archive bytes, and then compare output, buffers or errors. A plan is used up by a write, so each
 * write gets a new one.
 */
#include "brindlex/xlsx/write/archive/checked_package_write.h"

#include "brindlex/xlsx/package/source_package_digest.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "support/zip_builder.h"
#include "xlsx/write/write_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex::xlsx {
namespace {

// Digits in no short repeating order: the deflate of about two megabytes of
// them takes long enough that the check overlaps it.
std::string checked_write_long_part()
{
    std::string text = "<sheetData>";
    // A fixed seed gives the same text on each run, which lets outputs be compared byte for byte.
    std::uint32_t state = 12345;
    while (text.size() < (std::size_t{2} << 20)) {
        // Unsigned arithmetic wraps at 32 bits by definition, and the generator relies on it. The
        // lowest bits of such a generator repeat in short cycles, so the shift by 8 drops them
        // from the digits.
        state = state * 1103515245U + 12345U;
        text += "<c><v>" + std::to_string(state >> 8) + "</v></c>";
    }
    return text + "</sheetData>";
}

struct CheckedWriteSource {
    std::string bytes = testing::ZipBuilder()
                            .add("xl/big.xml", "<a/>")
                            .add("xl/kept.xml", "<kept/>")
                            .add("xl/small.xml", "<b/>", zip_method_stored)
                            .build();
    // Has to stay below bytes, since members are initialised in the order they are declared and
    // the archive and its digest are made from it.
    SourceArchive archive{bytes, workbook::SourceDigest(sha256_digest(bytes)), PackageKind::Xlsx};

    // Builds a plan that replaces xl/big.xml and xl/small.xml and leaves xl/kept.xml as it is. The
    // long text is copied into each plan, so the caller can go on using its own for later plans
    // and comparisons. A plan that fails validation throws from value.
    PackageWritePlan plan(const std::string& long_part, SaveLimits limits = {}) const
    {
        PackageRewritePlan rewrite;
        rewrite.replacements.emplace(PartName::from_canonical("xl/big.xml"), long_part);
        rewrite.replacements.emplace(PartName::from_canonical("xl/small.xml"), "<small/>");
        return validate_package_plan(archive, std::move(rewrite), limits).value();
    }
};

// Makes checks that accept everything and keep a copy of the archive they were shown, for a look
// at it after the write. read_back is captured by reference and has to outlive the returned
// checks.
PackageChecks checks_that_pass(std::string& read_back)
{
    return PackageChecks{[](std::uint64_t) -> std::expected<void, XlsxWriteError> { return {}; },
                         [&read_back](const SharedArchiveBytes& archive) -> std::expected<void, XlsxWriteError> {
                             read_back = *archive;
                             return {};
                         },
                         "entries differ"};
}

TEST(CheckedPackageWrite, TheOutputIsTheSameWhetherItsDeflateRunsBesideTheCheckOrBefore)
{
    const CheckedWriteSource source;
    const std::string long_part = checked_write_long_part();
    const std::string expected = write_rewritten_package(source.plan(long_part), source.archive).value();
    // WhereCoresAllow leaves it to the machine whether the deflate overlaps the check, so Never is
    // run as well to cover the sequential order for certain.
    for (DeflateBesideCheck beside : {DeflateBesideCheck::WhereCoresAllow, DeflateBesideCheck::Never}) {
        SCOPED_TRACE(beside == DeflateBesideCheck::Never ? "deflate first" : "deflate beside the check");
        std::string read_back;
        auto output = write_checked_package(source.plan(long_part), source.archive, checks_that_pass(read_back), beside);
        ASSERT_TRUE(output.has_value()) << output.error().display();
        EXPECT_EQ(*output, expected);

        // The check read the same entries, the replaced parts stored as written.
        ZipArchive written = ZipArchive::open(*output).value();
        ZipArchive read = ZipArchive::open(read_back).value();
        ASSERT_EQ(read.entry_count(), written.entry_count());
        // Entry 0 is xl/big.xml, the first part added to the source. The output holds it deflated,
        // but the check was given it stored, with the same contents.
        EXPECT_EQ(written.entry(0).method, zip_method_deflate);
        EXPECT_EQ(read.entry(0).method, zip_method_stored);
        EXPECT_EQ(read.read_uncompressed(0, UINT64_MAX).value(), long_part);
        // The CRC of a ZIP entry is taken over the uncompressed data, so it agrees whichever
        // method an entry uses.
        for (std::size_t index = 0; index < read.entry_count(); ++index) {
            EXPECT_EQ(read.entry(index).name, written.entry(index).name);
            EXPECT_EQ(read.entry(index).crc32, written.entry(index).crc32);
            EXPECT_EQ(read.read_uncompressed(index, UINT64_MAX).value(),
                      written.read_uncompressed(index, UINT64_MAX).value());
        }
    }
}

// The check reads the stored form in the buffer the rewrite left its largest
// part in, where that buffer has room for the rest: the part is never held
// twice. Without room it is grown once, and the bytes are the same.
TEST(CheckedPackageWrite, TheStoredFormIsBuiltInTheLargestPartsOwnBuffer)
{
    const CheckedWriteSource source;
    const std::string long_part = checked_write_long_part();
    // The plain rewrite with stored entries gives the exact bytes that the check ought to be
    // shown.
    const std::string expected_stored = write_rewritten_package(source.plan(long_part), source.archive,
                                                                ReplacedEntries::Stored)
                                            .value();
    const std::string expected = write_rewritten_package(source.plan(long_part), source.archive).value();
    for (bool room : {true, false}) {
        SCOPED_TRACE(room ? "with room" : "without room");
        // Made anew in each round, because the round changes the capacity of its buffer and then
        // moves the plan away.
        PackageWritePlan plan = source.plan(long_part);
        std::string& part = plan.operations[0].bytes;
        // Confirms that operation 0 is the long part before its buffer is followed by address.
        ASSERT_EQ(part, long_part);
        // The 4096 spare bytes leave room for the ZIP headers and the two tiny parts. In the other
        // round shrink_to_fit gives up the spare capacity.
        if (room)
            part.reserve(part.size() + 4096);
        else
            part.shrink_to_fit();
        // Taken after the capacity is settled, because reserving or shrinking may move the text to
        // another buffer.
        const char* buffer = part.data();
        const char* checked_at = nullptr;
        std::string read_back;
        PackageChecks checks{[](std::uint64_t) -> std::expected<void, XlsxWriteError> { return {}; },
                             [&](const SharedArchiveBytes& archive) -> std::expected<void, XlsxWriteError> {
                                 // The address is kept just for comparison; the contents are
                                 // copied because they are examined after the write has returned.
                                 checked_at = archive->data();
                                 read_back = *archive;
                                 return {};
                             },
                             "entries differ"};
        auto output = write_checked_package(std::move(plan), source.archive, checks);
        ASSERT_TRUE(output.has_value()) << output.error().display();
        EXPECT_EQ(*output, expected);
        EXPECT_EQ(read_back, expected_stored);
        // Without room the buffer has to grow, which may move it, so the address is checked just
        // for the round with room. checked_at starts as null, so equality also shows that the
        // check ran.
        if (room) {
            EXPECT_EQ(checked_at, buffer);
        }
    }
}

TEST(CheckedPackageWrite, FailuresComeInTheOrderOfWritingThenChecking)
{
    const CheckedWriteSource source;
    const std::string long_part = checked_write_long_part();
    SaveLimits small_output;
    // Two megabytes of varied digits deflate to far more than 1000 bytes, so this limit makes the
    // write itself fail.
    small_output.max_output_archive_bytes = 1000;
    auto failure = [](std::string_view detail) -> std::expected<void, XlsxWriteError> {
        return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputVerificationFailed, detail));
    };
    struct Case {
        std::string_view label;
        SaveLimits limits;
        bool length_fails;
        bool contents_fails;
        std::string_view expected;  // empty: the output is returned
    };
    // Where several things would fail at once, the expected text shows which is reported: the
    // write before the checks, and the length before the contents.
    const std::vector<Case> cases{
        {"every check holds", {}, false, false, ""},
        {"the write fails before any check", small_output, true, true,
         "XLSX write resource limit exceeded: max_output_archive_bytes: "},
        {"the length before the contents", {}, true, true, "written XLSX output failed verification: length"},
        {"the contents", {}, false, true, "written XLSX output failed verification: contents"},
    };
    for (DeflateBesideCheck beside : {DeflateBesideCheck::WhereCoresAllow, DeflateBesideCheck::Never}) {
        for (const Case& test_case : cases) {
            SCOPED_TRACE(test_case.label);
            int contents_checks = 0;
            PackageChecks checks{[&](std::uint64_t) -> std::expected<void, XlsxWriteError> {
                                     if (test_case.length_fails)
                                         return failure("length");
                                     return {};
                                 },
                                 [&](const SharedArchiveBytes&) -> std::expected<void, XlsxWriteError> {
                                     ++contents_checks;
                                     if (test_case.contents_fails)
                                         return failure("contents");
                                     return {};
                                 },
                                 "entries differ"};
            auto output = write_checked_package(source.plan(long_part, test_case.limits), source.archive, checks, beside);
            // At most one contents check, rather than exactly one, because an earlier failure may
            // mean that it does not run.
            EXPECT_LE(contents_checks, 1);
            if (test_case.expected.empty()) {
                EXPECT_TRUE(output.has_value()) << output.error().display();
                continue;
            }
            ASSERT_FALSE(output.has_value());
            // Only the start is compared, since the message for the output limit goes on after its
            // colon.
            EXPECT_TRUE(output.error().display().starts_with(test_case.expected)) << output.error().display();
        }
    }
}

} // namespace
} // namespace brindlex::xlsx
