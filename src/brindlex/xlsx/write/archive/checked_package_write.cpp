// The deflate of the output and the check of what it holds run side by side
// where there are cores for both: the check never needs the deflated bytes.
#include "brindlex/xlsx/write/archive/checked_package_write.h"

#include "brindlex/xlsx/package/zip_archive.h"

#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace brindlex::xlsx {
namespace {

// Below about a megabyte of replaced bytes, a thread's start costs about what
// the overlap saves.
constexpr std::size_t deflate_beside_from_bytes = std::size_t{1} << 20;

bool replaces_a_large_part(const PackageWritePlan& plan)
{
    for (const PackagePartOperation& operation : plan.operations)
        if (operation.kind == PartOperationKind::Replace && operation.data().size() >= deflate_beside_from_bytes)
            return true;
    return false;
}

// Stored and deflated, an entry keeps its name, place, flags, size and checksum.
bool holds_checked_entries(std::string_view output, std::string_view checked)
{
    auto written = ZipArchive::open(output);
    auto read = ZipArchive::open(checked);
    if (!written || !read || !written->entries_loaded() || !read->entries_loaded() ||
        written->entry_count() != read->entry_count() || written->comment() != read->comment())
        return false;
    for (std::size_t index = 0; index < written->entry_count(); ++index) {
        const ZipEntry& left = written->entry(index);
        const ZipEntry& right = read->entry(index);
        if (left.name != right.name || left.flags != right.flags || left.crc32 != right.crc32 ||
            left.uncompressed_size != right.uncompressed_size || left.external_attributes != right.external_attributes)
            return false;
    }
    return true;
}

// The stored form holds each replaced or added part's bytes as they are: the
// plan lets its own copy go and reads them there, so that a rewritten part is
// held once while it is deflated and checked. The part the stored form took
// is read there only. A part found otherwise keeps its copy.
// False where the part taken is not found there: the stored form is then
// no archive to check.
bool read_rewritten_parts_from(std::string_view stored, std::optional<std::size_t> taken, PackageWritePlan& plan)
{
    auto archive = ZipArchive::open(stored);
    if (!archive || !archive->entries_loaded() || archive->entry_count() != plan.operations.size())
        return !taken;
    if (taken) {
        auto held = archive->raw_data(*taken);
        if (!held || archive->entry(*taken).method != zip_method_stored)
            return false;
        plan.operations[*taken].held_elsewhere = *held;
        plan.operations[*taken].held_crc32 = archive->entry(*taken).crc32;
    }
    for (std::size_t index = 0; index < plan.operations.size(); ++index) {
        PackagePartOperation& operation = plan.operations[index];
        if (operation.kind == PartOperationKind::Keep || operation.bytes.empty())
            continue;
        auto held = archive->raw_data(index);
        if (!held || archive->entry(index).method != zip_method_stored || *held != operation.bytes)
            continue;
        operation.held_elsewhere = *held;
        operation.held_crc32 = archive->entry(index).crc32;
        std::string().swap(operation.bytes);
    }
    return true;
}

} // namespace

std::expected<std::string, XlsxWriteError> write_checked_package(PackageWritePlan plan, const SourceArchive& source,
                                                                 const PackageChecks& checks, DeflateBesideCheck beside)
{
    // The stored form comes first, built in the largest rewritten part's own
    // buffer, so that the deflate reads the rewritten parts from it and no
    // part is held twice.
    SharedArchiveBytes checked_archive;
    if (auto stored = write_stored_package_in_place(plan, source)) {
        checked_archive = std::make_shared<const std::string>(std::move(stored->archive));
        // Cannot fail for an archive just written; were it to, nothing reads
        // the part where it stands, and the save fails rather than write
        // without it.
        if (!read_rewritten_parts_from(*checked_archive, stored->taken, plan))
            return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputVerificationFailed, checks.mismatch_detail));
    }
    std::optional<std::expected<std::string, XlsxWriteError>> written;
    auto write = [&] { written.emplace(write_rewritten_package(plan, source, ReplacedEntries::Deflated)); };
    // Joined on every way out, so the thread never outlives the plan and the
    // stored form it reads.
    std::jthread deflater;
    if (beside == DeflateBesideCheck::WhereCoresAllow && std::thread::hardware_concurrency() > 1 &&
        replaces_a_large_part(plan)) {
        try {
            // Memory running out on the thread leaves the write undone; it is
            // then done here, where the failure reaches the caller.
            deflater = std::jthread([&] {
                try {
                    write();
                } catch (const std::bad_alloc&) {
                    written.reset();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the write runs first, here.
        }
    }
    bool finished = false;
    auto finish_write = [&]() -> std::expected<void, XlsxWriteError> {
        if (finished)
            return {};
        finished = true;
        if (deflater.joinable())
            deflater.join();
        if (!written)
            write();
        if (!*written)
            return std::unexpected(std::move(*written).error());
        return checks.length((*written)->size());
    };
    if (!deflater.joinable())
        BX_TRY(finish_write());

    if (!checked_archive) {
        // An archive the stored form cannot hold is checked as written; the
        // check's reads of it end when it returns, so the bytes are then its alone.
        BX_TRY(finish_write());
        auto output = std::make_shared<std::string>(std::move(**written));
        BX_TRY(checks.contents(output));
        return std::move(*output);
    }
    std::expected<void, XlsxWriteError> contents = checks.contents(checked_archive);
    BX_TRY(finish_write());
    if (!contents)
        return std::unexpected(std::move(contents).error());
    if (!holds_checked_entries(**written, *checked_archive))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputVerificationFailed, checks.mismatch_detail));
    return std::move(**written);
}

} // namespace brindlex::xlsx
