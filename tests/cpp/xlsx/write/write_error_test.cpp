/*
 * Pins the observable contract of the write errors: the fixed code and message of each kind, how
 * detail, part name and cause are attached, and how an exceeded limit is worded. Errors are built
 * by free functions that take one error and return the next, so a chain of calls shows what a
 * later call overwrites. The expected strings are spelled out here rather than taken from the
 * library, so a changed code or wording fails a test. Two tables are indexed by enumerator value
 * and must follow the declaration order of their enums.
 */
#include "brindlex/xlsx/write/write_error.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace brindlex::xlsx {
namespace {

// Walks a table with one row per kind, building a bare error from each. With no detail attached,
// display() has to equal the fixed message exactly, without a trailing separator.
TEST(WriteErrorTest, EveryKindHasItsCodeAndMessage)
{
    struct Row {
        XlsxWriteErrorKind kind;
        std::string_view code;
        std::string_view message;
    };
    const std::array<Row, 15> rows = {{
        {XlsxWriteErrorKind::Io, "xlsx.write.io", "failed to write XLSX output"},
        {XlsxWriteErrorKind::InvalidPackagePlan, "xlsx.write.invalid_package_plan", "invalid XLSX package write plan"},
        {XlsxWriteErrorKind::SourceIdentityMismatch, "xlsx.write.source_identity_mismatch",
         "write plan does not belong to the supplied source package"},
        {XlsxWriteErrorKind::StaleSemanticRevision, "xlsx.write.stale_semantic_revision",
         "calculation was produced for an older workbook revision"},
        {XlsxWriteErrorKind::IncompleteCalculation, "xlsx.write.incomplete_calculation",
         "calculation is incomplete under the selected write policy"},
        {XlsxWriteErrorKind::UnsupportedResultMaterialization, "xlsx.write.unsupported_result_materialization",
         "calculation result cannot be represented by the XLSX writer"},
        {XlsxWriteErrorKind::OutputKindMismatch, "xlsx.write.output_kind_mismatch",
         "output extension or package kind is incompatible with preserved content"},
        {XlsxWriteErrorKind::UnsupportedPreservation, "xlsx.write.unsupported_preservation",
         "required package content cannot be preserved safely"},
        {XlsxWriteErrorKind::ConflictingPartOperation, "xlsx.write.conflicting_part_operation",
         "multiple write operations target the same package part"},
        {XlsxWriteErrorKind::DanglingRelationship, "xlsx.write.dangling_relationship",
         "generated package relationship does not resolve to a valid target"},
        {XlsxWriteErrorKind::InvalidGeneratedXml, "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid"},
        {XlsxWriteErrorKind::DestinationExists, "xlsx.write.destination_exists", "destination already exists"},
        {XlsxWriteErrorKind::AtomicReplaceFailed, "xlsx.write.atomic_replace_failed", "atomic destination replacement failed"},
        {XlsxWriteErrorKind::ResourceLimitExceeded, "xlsx.write.resource_limit_exceeded", "XLSX write resource limit exceeded"},
        {XlsxWriteErrorKind::OutputVerificationFailed, "xlsx.write.output_verification_failed",
         "written XLSX output failed verification"},
    }};
    // A kind added without a row stops the test here, before the loop can pass on an incomplete
    // table.
    ASSERT_EQ(xlsx_write_error_kind_count, rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // Together with the count check this proves that the rows cover values 0 to 14 once each,
        // so a duplicated, skipped or reordered kind fails.
        EXPECT_EQ(static_cast<std::size_t>(rows[index].kind), index);
        XlsxWriteError error(rows[index].kind);
        EXPECT_EQ(error.code(), rows[index].code);
        EXPECT_EQ(error.display(), rows[index].message);
    }
}

TEST(WriteErrorTest, DetailsAndCausesReplaceEarlierOnes)
{
    // An empty detail still counts as a detail: the ": " separator is printed with nothing after
    // it. Presence decides the format, not length.
    XlsxWriteError empty_detail = write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::Io), "");
    EXPECT_EQ(empty_detail.display(), "failed to write XLSX output: ");

    // Each later call overwrites its own field and leaves the others alone: "second" replaces
    // "first", and the Io cause replaces the Zip one instead of wrapping it. The part name and the
    // cause are kept as fields and don't appear in display().
    XlsxWriteError error = write_error_with_detail(XlsxWriteError(XlsxWriteErrorKind::Io), "first");
    error = write_error_with_detail(std::move(error), "second");
    error = write_error_with_source_id(std::move(error), "xl/styles.xml");
    error = write_error_with_cause(std::move(error), WriteErrorCauseKind::Zip, "zip failure");
    error = write_error_with_cause(std::move(error), WriteErrorCauseKind::Io, "disk full");
    EXPECT_EQ(error.display(), "failed to write XLSX output: second");
    EXPECT_EQ(error.source_id, "xl/styles.xml");
    ASSERT_NE(error.cause, nullptr);
    EXPECT_EQ(error.cause->kind, WriteErrorCauseKind::Io);
    EXPECT_EQ(error.cause->message, "disk full");

    // A rejected part name is reported as an invalid package plan. The name goes into source_id
    // and the read error stays reachable through the cause, so its specific code is not lost.
    XlsxWriteError part = part_name_write_error("xl/bad.xml", make_read_error(XlsxReadErrorCode::InvalidPartName));
    EXPECT_EQ(part.display(), "invalid XLSX package write plan");
    EXPECT_EQ(part.source_id, "xl/bad.xml");
    ASSERT_NE(part.cause, nullptr);
    ASSERT_NE(part.cause->read_error, nullptr);
    EXPECT_EQ(part.cause->read_error->code, XlsxReadErrorCode::InvalidPartName);
}

TEST(WriteErrorTest, LimitErrorsPrintTheirNumbersInFull)
{
    // The detail reads "<name>: <actual> > <limit>" and display() puts the kind's message before
    // it. This function takes no part name, so source_id stays unset.
    XlsxWriteError entries = limit_exceeded_write_error("max_entries", std::uint64_t{10001}, std::uint64_t{10000});
    EXPECT_EQ(entries.code(), "xlsx.write.resource_limit_exceeded");
    EXPECT_EQ(entries.display(), "XLSX write resource limit exceeded: max_entries: 10001 > 10000");
    EXPECT_FALSE(entries.source_id.has_value());

    // 2^64 + 5 is 18446744073709551621; narrowing to 64 bits anywhere on the way would print 5
    // instead.
    unsigned __int128 beyond = (static_cast<unsigned __int128>(1) << 64) + 5;
    XlsxWriteError total = limit_exceeded_write_error("max_total_uncompressed_bytes", beyond,
                                                      static_cast<unsigned __int128>(536870912));
    EXPECT_EQ(*total.detail, "max_total_uncompressed_bytes: 18446744073709551621 > 536870912");

    // The rewrite variant words its detail the same way but also records the part being rewritten.
    XlsxWriteError rewrite = rewrite_limit_error("xl/workbook.xml", "max_xml_depth", 129, 128);
    EXPECT_EQ(*rewrite.detail, "max_xml_depth: 129 > 128");
    EXPECT_EQ(rewrite.source_id, "xl/workbook.xml");
}

// Each save limit refuses one past its bound as resource_limit_exceeded with
// "<name>: <actual> > <limit>", and names the part only when one is given.
TEST(WriteErrorTest, EverySaveLimitRefusesOnePastItsBound)
{
    // Order matters: the loop casts the index to SaveLimit, so entry n must be the name of the
    // enumerator with value n.
    const std::array<std::string_view, 19> names = {
        "max_output_archive_bytes",     "max_entries",
        "max_entry_uncompressed_bytes", "max_total_uncompressed_bytes",
        "max_rewritten_xml_bytes",      "max_xml_depth",
        "max_edited_sheets",            "max_edited_cells",
        "max_materialized_formula_cells", "max_materialized_spill_cells",
        "max_relationships",            "max_content_types",
        "max_temporary_storage_bytes",  "max_verification_read_bytes",
        "max_phonetic_runs_per_cell",   "max_total_phonetic_runs",
        "max_annotated_cells",          "max_phonetic_text_bytes",
        "max_total_phonetic_text_bytes",
    };
    ASSERT_EQ(save_limit_count, names.size());
    const SaveLimits limits;
    for (std::size_t index = 0; index < names.size(); ++index) {
        auto limit = static_cast<SaveLimit>(index);
        // The bound is read from the default limits, so changing a default needs no edit here. The
        // bound + 1 used below is 64-bit arithmetic and would wrap to 0 for a default of
        // UINT64_MAX.
        const std::uint64_t bound = limits.limit(limit);
        SCOPED_TRACE(names[index]);
        EXPECT_EQ(save_limit_name(limit), names[index]);
        EXPECT_FALSE(save_limit_reason(limit).empty());
        // The bound is inclusive: a value equal to it is accepted, and the first refusal comes at
        // bound + 1.
        EXPECT_TRUE(check_save_limit(limits, limit, bound).has_value());
        const std::string detail =
            std::string(names[index]) + ": " + std::to_string(bound + 1) + " > " + std::to_string(bound);
        auto bare = check_save_limit(limits, limit, bound + 1);
        // Has to be fatal, because calling error() on a result that holds a value is undefined
        // behaviour.
        ASSERT_FALSE(bare.has_value());
        EXPECT_EQ(bare.error().code(), "xlsx.write.resource_limit_exceeded");
        EXPECT_EQ(bare.error().detail, detail);
        EXPECT_FALSE(bare.error().source_id);
        auto in_part = check_save_limit(limits, limit, bound + 1, "xl/workbook.xml");
        ASSERT_FALSE(in_part.has_value());
        EXPECT_EQ(in_part.error().detail, detail);
        EXPECT_EQ(in_part.error().source_id, "xl/workbook.xml");
    }
    // Past 64 bits the actual value is written in full.
    const unsigned __int128 beyond = static_cast<unsigned __int128>(UINT64_MAX) + 2;
    // This overload takes the limit's value directly instead of a SaveLimits. UINT64_MAX + 2 is
    // 2^64 + 1, which cut to 64 bits would be 1 and slip under the limit, so the comparison itself
    // must be made at full width.
    auto wide = check_save_limit(SaveLimit::max_total_uncompressed_bytes, beyond, 536870912);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().detail, "max_total_uncompressed_bytes: 18446744073709551617 > 536870912");
}

} // namespace
} // namespace brindlex::xlsx
