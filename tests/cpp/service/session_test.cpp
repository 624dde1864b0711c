#include "brindlex/service/session.h"

#include "brindlex/service/query.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace brindlex;
using namespace brindlex::service;

TEST(Session, CreatedSessionStartsEmpty)
{
    WorkbookSession session = create_session();
    EXPECT_EQ(session.semantic_revision(), 0u);
    EXPECT_FALSE(session.document.source_package);
    EXPECT_FALSE(session.calculation.installed);
    EXPECT_TRUE(session.calculation.delta_log.empty());
    EXPECT_EQ(session.calculation.next_delta_cursor, 1u);
    EXPECT_EQ(session.next_request_id, 1u);
    EXPECT_TRUE(session.calculation.topology_changed);
    EXPECT_FALSE(cancel_running_calculation(session));
}

TEST(Session, OpeningRefusals)
{
    EXPECT_INTEROP_ERROR(open_workbook_bytes_with_limit("PK", 0), "interop.workbook.archive_limit_invalid",
                         "archive byte limit must be greater than zero");
    auto too_long = open_workbook_bytes_with_limit("0123456789", 9);
    EXPECT_INTEROP_ERROR(too_long, "xlsx.archive_too_large", "archive byte length exceeds the configured limit: 10");
    EXPECT_EQ(too_long.error().detail(), "10");
    EXPECT_EQ(too_long.error().source_code(), "xlsx.archive_too_large");
    // A path that cannot be read says which and why; a directory is not
    // mistaken for an endless file.
    auto missing = open_workbook_path("/nonexistent/book.xlsx");
    EXPECT_INTEROP_ERROR(missing, "xlsx.io", "failed to read XLSX input: /nonexistent/book.xlsx: No such file or directory");
    EXPECT_EQ(missing.error().detail(), "/nonexistent/book.xlsx: No such file or directory");
    const std::string directory = ::testing::TempDir();
    auto folder = open_workbook_path(directory);
    EXPECT_INTEROP_ERROR(folder, "xlsx.io", "failed to read XLSX input: " + directory + ": is a directory");
    EXPECT_EQ(folder.error().kind(), InteropErrorKind::Read);
    EXPECT_EQ(open_workbook_bytes("not a zip").error().kind(), InteropErrorKind::Read);
}

TEST(Session, CancelSetsTheCurrentFlagAndLeavesIt)
{
    WorkbookSession session = create_session();
    SharedCancellationFlag flag;
    session.cancel_flag = flag;
    EXPECT_TRUE(cancel_running_calculation(session));
    EXPECT_TRUE(flag.is_cancelled());
    EXPECT_TRUE(session.cancel_flag);
    EXPECT_TRUE(cancel_running_calculation(session));
}

} // namespace
