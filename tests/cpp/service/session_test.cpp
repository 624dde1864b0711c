#include "brindlex/service/session.h"

#include "brindlex/service/calculation.h"
#include "brindlex/service/detail/workbook_session.h"
#include "brindlex/service/query.h"
#include "brindlex/service/save.h"
#include "service/service_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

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

// Only a regular file is read: a FIFO or a device would keep the open
// waiting or reading for ever, and is refused before a byte is read. A file
// of /proc is regular but has no length to seek to: the detail says so.
TEST(Session, OpeningWhatIsNoRegularFile)
{
    const std::string fifo = ::testing::TempDir() + "brindlex_session_test.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, fifo + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {"/dev/null", "/dev/null: not a regular file"},
        {"/proc/self/status", "/proc/self/status: its length cannot be read: Invalid argument"},
    };
    for (const auto& [path, detail] : cases) {
        auto opened = open_workbook_path(path);
        EXPECT_INTEROP_ERROR(opened, "xlsx.io", "failed to read XLSX input: " + detail);
        EXPECT_EQ(opened.error().detail(), detail);
    }
    ::unlink(fifo.c_str());
}

// An open from a path names the path in what the archive checks say of a
// file that is no ZIP archive; an open from bytes has no path to name.
TEST(Session, FilesThatAreNoArchiveSayWhichTheyAre)
{
    const std::string path = ::testing::TempDir() + "brindlex_session_test.xlsx";
    const std::string no_end_record = "no end of central directory: truncated or not a ZIP archive";
    const std::pair<std::string, std::string> cases[] = {
        {"", "empty file"},
        {"name,value\n", "no end of central directory: the file is text, not a ZIP package: save it as .xlsx from "
                          "a spreadsheet application"},
        {std::string("\x01\x02", 2), no_end_record},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
         "an encrypted workbook: save it unencrypted first"},
    };
    for (const auto& [bytes, detail] : cases) {
        std::ofstream(path, std::ios::binary) << bytes;
        auto from_path = open_workbook_path(path);
        EXPECT_INTEROP_ERROR(from_path, "xlsx.invalid_zip", "invalid ZIP archive: " + path + ": " + detail);
        auto from_bytes = open_workbook_bytes(bytes);
        EXPECT_INTEROP_ERROR(from_bytes, "xlsx.invalid_zip", "invalid ZIP archive: " + detail);
    }
    std::remove(path.c_str());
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

// The face hands out the sessions the openers make, behind a pointer: the
// same session, the same refusals, and the date system read off its model.
TEST(Session, OwnedSessionsAreTheOpenedOnes)
{
    OwnedSession created = create_owned_session();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->semantic_revision(), 0u);
    EXPECT_EQ(created->document.model.sheets.size(), 1u);
    EXPECT_EQ(date_system(*created), "excel_1900");
    created->document.model.date_system = workbook::DateSystem::Excel1904;
    EXPECT_EQ(date_system(*created), "excel_1904");

    ASSERT_TRUE(service_test::calculate_once(*created).has_value());
    auto bytes = serialize_to_bytes(*created, InvalidateUnavailable::No, ReplaceExisting::No);
    ASSERT_TRUE(bytes.has_value());
    auto reopened = open_owned_workbook_bytes(bytes->bytes);
    ASSERT_TRUE(reopened.has_value() && *reopened);
    EXPECT_TRUE((*reopened)->document.source_package);
    EXPECT_EQ(date_system(**reopened), "excel_1904");

    EXPECT_INTEROP_ERROR(open_owned_workbook_bytes("not a zip"), open_workbook_bytes("not a zip").error().code(),
                         open_workbook_bytes("not a zip").error().message());
    EXPECT_INTEROP_ERROR(open_owned_workbook_path("/nonexistent/book.xlsx"), "xlsx.io",
                         "failed to read XLSX input: /nonexistent/book.xlsx: No such file or directory");
}

// What the binding reads of a running calculation: whether one runs, and the
// flag a Ctrl-C sets, which must be the one a cancel sets, and is gone once
// the request is released.
TEST(Session, RunningCalculationIsTheCurrentRequestsFlag)
{
    WorkbookSession session = create_session();
    EXPECT_FALSE(calculation_running(session));
    EXPECT_FALSE(running_calculation_flag(session));

    auto prepared = prepare_calculation(session, {});
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(calculation_running(session));
    auto flag = running_calculation_flag(session);
    ASSERT_TRUE(flag);
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(cancel_running_calculation(session));
    EXPECT_TRUE(flag->load());

    release_calculation_token(session, prepared->request_id);
    EXPECT_FALSE(calculation_running(session));
    EXPECT_FALSE(running_calculation_flag(session));
}

} // namespace
