/*
 * Pins down what callers and logs see of a read error: its code text, display line, detail, source
 * id and chain of causes. Errors are built by wrapping a code in helpers that add one piece at a
 * time, and failures of the ZIP and XML layers are attached as causes with their own messages. The
 * last test runs through the read limits and ties each to its code.
 */
#include "brindlex/xlsx/package/read_error.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

TEST(ReadError, CodeTextsFollowTheVariantNamesInFixedOrder)
{
    // Adding or removing a code fails here first, so the change has to be deliberate.
    ASSERT_EQ(xlsx_read_error_code_count, 59U);
    for (std::size_t index = 0; index < xlsx_read_error_code_count; ++index) {
        auto code = static_cast<XlsxReadErrorCode>(index);
        std::string expected = "xlsx.";
        std::string_view variant = xlsx_read_error_variant(code);
        // Rebuilds the code text from the variant name: TooManyEntries becomes too_many_entries.
        // As each capital after the first starts a new word, an acronym in a variant name needs a
        // single capital, as in InvalidXml.
        for (std::size_t i = 0; i < variant.size(); ++i) {
            char letter = variant[i];
            // The cast matters because isupper and tolower are undefined for negative char values.
            if (std::isupper(static_cast<unsigned char>(letter))) {
                if (i != 0)
                    expected += '_';
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            } else {
                expected += letter;
            }
        }
        EXPECT_EQ(xlsx_read_error_code(code), expected);
    }
    // The loop alone would pass if two codes swapped places, so this fixes one position by number.
    EXPECT_EQ(xlsx_read_error_variant(static_cast<XlsxReadErrorCode>(8)), "OverlappingEntries");
    EXPECT_EQ(xlsx_read_error_code(XlsxReadErrorCode::TableFilterTextTooLarge), "xlsx.table_filter_text_too_large");
}

TEST(ReadError, DisplayAddsTheDetailAfterAColon)
{
    XlsxReadError plain(XlsxReadErrorCode::TooManyEntries);
    EXPECT_EQ(plain.display(), "ZIP entry count exceeds the configured limit");
    XlsxReadError detailed = read_error_with_detail(XlsxReadError(XlsxReadErrorCode::TooManyEntries), "x");
    EXPECT_EQ(detailed.display(), "ZIP entry count exceeds the configured limit: x");
    // Whether a detail is present decides, not whether it holds text: an empty one still adds the
    // colon and space.
    XlsxReadError empty_detail = read_error_with_detail(XlsxReadError(XlsxReadErrorCode::Io), "");
    EXPECT_EQ(empty_detail.display(), "failed to read XLSX input: ");
    // The source id does not show in the display line.
    XlsxReadError with_source = read_error_with_source_id(XlsxReadError(XlsxReadErrorCode::Io), "xl/workbook.xml");
    EXPECT_EQ(with_source.display(), "failed to read XLSX input");
}

TEST(ReadError, LatestCauseIsTheSourceAndNestedErrorsAreReachable)
{
    XlsxReadError error = read_error_with_cause(XlsxReadError(XlsxReadErrorCode::InvalidWorkbook),
                                                ReadErrorCauseKind::Int, "first");
    // The cause added last is the one that source() returns.
    error = read_error_with_cause(std::move(error), ReadErrorCauseKind::Xml, "second");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_EQ(error.source()->kind, ReadErrorCauseKind::Xml);
    EXPECT_EQ(error.source()->message, "second");

    // When the cause is itself a read error, it stays reachable as a whole through nested, with
    // its own detail apart from that of the outer error.
    XlsxReadError inner = make_read_error(XlsxReadErrorCode::InvalidRelationshipTarget, "../../x");
    XlsxReadError outer = read_error_with_cause(
        make_read_error(XlsxReadErrorCode::InvalidRelationshipTarget, "t", "_rels/.rels"), std::move(inner));
    ASSERT_NE(outer.source(), nullptr);
    ASSERT_NE(outer.source()->nested, nullptr);
    EXPECT_EQ(outer.source()->nested->detail, "../../x");
    // A clone must bring the nested cause along.
    XlsxReadError copy = outer.clone();
    EXPECT_EQ(copy.source()->nested->detail, "../../x");
    EXPECT_NE(copy.debug().find("InvalidRelationshipTarget"), std::string::npos);

    // A ZIP failure turns into the general InvalidZip code; what exactly went wrong is kept in the
    // cause, and the detail stays empty.
    XlsxReadError zip = read_error_from_zip(ZipError{ZipErrorCode::EndRecordMissing});
    EXPECT_EQ(zip.code, XlsxReadErrorCode::InvalidZip);
    EXPECT_FALSE(zip.detail.has_value());
    EXPECT_EQ(zip.source()->kind, ReadErrorCauseKind::Zip);
}

// The coded failures of the ZIP and XML layers keep the reader's texts, which
// show in causes and debug renderings.
TEST(ReadError, CodedZipAndXmlFailuresKeepTheirTexts)
{
    // The number in a ZipError means what its code makes of it: an entry index for header and
    // overrun errors, the method for UnsupportedMethod. Entry 0 is a real index and is printed.
    // CorruptDeflate without a text of its own falls back to its general message, which is why the
    // phrase appears twice.
    const std::pair<ZipError, std::string_view> zip_cases[] = {
        {ZipError{ZipErrorCode::EndRecordMissing}, "end-of-central-directory record not found"},
        {ZipError{ZipErrorCode::InvalidCentralHeader, 7}, "invalid central directory header at entry 7"},
        {ZipError{ZipErrorCode::DataOverrun, 0}, "entry data overruns the archive at entry 0"},
        {ZipError{ZipErrorCode::UnsupportedMethod, 12}, "unsupported compression method 12"},
        {ZipError{ZipErrorCode::CorruptDeflate, 0, "invalid block type"}, "corrupt DEFLATE data: invalid block type"},
        {ZipError{ZipErrorCode::CorruptDeflate}, "corrupt DEFLATE data: corrupt DEFLATE data"},
        {ZipError{ZipErrorCode::ChecksumMismatch}, "CRC-32 checksum mismatch"},
    };
    for (const auto& [error, text] : zip_cases)
        EXPECT_EQ(error.message(), text);
    EXPECT_EQ(read_error_from_zip(ZipError{ZipErrorCode::InvalidLocalHeader, 3}).source()->message,
              "invalid local file header at entry 3");

    EXPECT_EQ((XmlTextError{XmlTextErrorCode::UnknownEntity, "nbsp"}).message(), "unknown entity reference 'nbsp'");
    // D800 is a surrogate, which XML does not allow as a character even though the reference is
    // well formed.
    EXPECT_EQ(parse_character_reference("#xD800").error().message(), "character reference to an invalid character");
    std::string sink;
    // No semicolon follows the ampersand, so this is reported as a stray '&' and not as an unknown
    // entity.
    EXPECT_EQ(unescape_xml("a&b", XmlWhiteSpace::Keep, sink).error().message(), "'&' does not begin a reference");
    // No kind is passed here; it follows from the type of the cause, and the message is taken from
    // it too.
    XlsxReadError with_cause =
        read_error_with_cause(XlsxReadError(XlsxReadErrorCode::InvalidXml), XmlTextError{XmlTextErrorCode::XmlPrefixRebound, {}});
    EXPECT_EQ(with_cause.source()->kind, ReadErrorCauseKind::Xml);
    EXPECT_EQ(with_cause.source()->message, "the xml prefix cannot be rebound");
}

TEST(ReadError, ZeroLimitDisplaysItsName)
{
    ZeroLimit limit{"max_archive_bytes"};
    EXPECT_EQ(limit.display(), "read limit must be greater than zero: max_archive_bytes");
}

// Each read limit refuses one past its bound with its own code, the actual
// value as detail only when asked, and the source id only when given.
TEST(ReadError, EveryReadLimitRefusesWithItsCode)
{
    // The order is that of the ReadLimit values, as the loop uses one index for both. Two
    // neighbouring limits share xlsx.too_many_phonetic_runs, so its second entry must stay or the
    // codes after it shift by one.
    const std::array<std::string_view, 27> codes = {
        "xlsx.archive_too_large",          "xlsx.too_many_entries",
        "xlsx.entry_too_large",            "xlsx.total_uncompressed_too_large",
        "xlsx.compression_ratio_exceeded", "xlsx.xml_depth_exceeded",
        "xlsx.xml_attributes_exceeded",    "xlsx.too_many_sheets",
        "xlsx.too_many_cells_in_sheet",    "xlsx.too_many_cells",
        "xlsx.too_many_shared_strings",    "xlsx.shared_string_too_large",
        "xlsx.total_shared_strings_too_large", "xlsx.too_many_defined_names",
        "xlsx.formula_too_large",          "xlsx.total_formula_bytes_too_large",
        "xlsx.too_many_merged_ranges",     "xlsx.too_many_tables",
        "xlsx.too_many_table_columns",     "xlsx.table_name_too_large",
        "xlsx.too_many_table_filter_items", "xlsx.table_filter_text_too_large",
        "xlsx.too_many_phonetic_runs",     "xlsx.too_many_phonetic_runs",
        "xlsx.too_many_annotated_cells",   "xlsx.phonetic_text_too_large",
        "xlsx.total_phonetic_text_too_large",
    };
    // A new limit without an entry in the table stops the test here, before the loop could leave
    // it unchecked.
    ASSERT_EQ(workbook::read_limit_count, codes.size());
    const ReadLimits limits;
    for (std::size_t index = 0; index < codes.size(); ++index) {
        auto limit = static_cast<ReadLimit>(index);
        // The default bounds are used, and they must lie below the largest 64-bit value: otherwise
        // bound + 1 would wrap to zero and pass the check.
        const std::uint64_t bound = limits.limit(limit);
        SCOPED_TRACE(workbook::read_limit_name(limit));
        // The bound itself is still allowed; refusal starts at one more.
        EXPECT_TRUE(check_read_limit(limits, limit, bound).has_value());
        auto bare = check_read_limit(limits, limit, bound + 1);
        ASSERT_FALSE(bare.has_value());
        EXPECT_EQ(bare.error().code_text(), codes[index]);
        EXPECT_FALSE(bare.error().detail);
        EXPECT_FALSE(bare.error().source_id);
        // Same refusal with both extras requested: the detail is the actual value in decimal, not
        // the bound, and the code does not change.
        auto full = check_read_limit(limits, limit, bound + 1, LimitDetail::Actual, "xl/worksheets/sheet1.xml");
        ASSERT_FALSE(full.has_value());
        EXPECT_EQ(full.error().code_text(), codes[index]);
        ASSERT_TRUE(full.error().detail);
        EXPECT_EQ(*full.error().detail, std::to_string(bound + 1));
        ASSERT_TRUE(full.error().source_id);
        EXPECT_EQ(*full.error().source_id, "xl/worksheets/sheet1.xml");
    }
}

} // namespace
} // namespace brindlex::xlsx
