// Package limits and the archive of a fresh package.
#include "brindlex/xlsx/write/archive/package_archive.h"

#include "brindlex/common/detail_text.h"
#include "brindlex/xlsx/write/archive/zip_writer.h"

#include <type_traits>

namespace brindlex::xlsx {
namespace {

// All 128 bits set, the largest value the type holds.
constexpr unsigned __int128 max_u128 = ~static_cast<unsigned __int128>(0);

unsigned __int128 saturating_add_128(unsigned __int128 left, unsigned __int128 right)
{
    // The test subtracts instead of adding, so it cannot itself overflow. With left at the maximum
    // less 1 and right 3, left is above the maximum less 3, and the sum is pinned to the maximum.
    return left > max_u128 - right ? max_u128 : left + right;
}

constexpr std::string_view zip64_required = "archive would need ZIP64 records, which are not written";

} // namespace

// The first limit broken is the one reported, so a single oversized part is named before the total
// is looked at.
std::expected<void, XlsxWriteError> check_package_part_limits(const PartMap& parts, const SaveLimits& limits)
{
    BX_TRY(check_save_limit(limits, SaveLimit::max_entries, parts.size()));
    // Wider than any part's size, so that a sum of many 64-bit sizes does not wrap and slip under
    // the limit.
    unsigned __int128 total = 0;
    for (const auto& [name, bytes] : parts) {
        BX_TRY(check_save_limit(limits, SaveLimit::max_entry_uncompressed_bytes, bytes.size()));
        total = saturating_add_128(total, bytes.size());
    }
    BX_TRY(check_save_limit(limits, SaveLimit::max_total_uncompressed_bytes, total));
    return {};
}

std::expected<void, XlsxWriteError> check_worksheet_part_bytes(std::string_view sheet_name, std::string_view part_name,
                                                               std::uint64_t bytes, const SaveLimits& limits)
{
    auto within = check_save_limit(limits, SaveLimit::max_entry_uncompressed_bytes, bytes, part_name);
    if (within)
        return {};
    // The whole part is refused, so the detail says which sheet makes it and
    // what makes a sheet's part long.
    XlsxWriteError error = std::move(within).error();
    // The detail of check_save_limit is read while the new text is built and replaced only
    // afterwards. It must be present, since it is dereferenced without a test.
    error.detail = "sheet " + detail_quote(sheet_name) + " (" + std::string(part_name) +
                   ") is longer than a package part may be: " + *error.detail +
                   "; shorten its long formulas and texts or move some of its cells to another sheet";
    return std::unexpected(std::move(error));
}

namespace {

// A package handed over by value gives each part's bytes back once it is written.
enum class PartRelease : bool { Keep, EachAfterWriting };

// Parts is deduced as a const or a plain map, and only the plain one can release its parts. Both
// overloads of zip_package_parts end here, so their archives are the same.
template <typename Parts>
std::expected<std::string, XlsxWriteError> zip_parts(Parts& parts, PartRelease release, std::uint64_t max_output_archive_bytes,
                                                     std::uint64_t max_temporary_storage_bytes)
{
    // Reserving the full length up front spares regrowing the buffer. Each name counts twice, for
    // the local and the central header: a 10-byte name with 100 bytes of data adds the two headers
    // and 120.
    std::uint64_t estimate = detail::zip_end_record_bytes;
    for (const auto& [name, bytes] : parts)
        estimate += detail::zip_local_header_bytes + detail::zip_central_header_bytes + 2 * name.size() + bytes.size();
    detail::StoredZipWriter writer;
    writer.reserve(estimate);
    for (auto& [name, bytes] : parts) {
        if (!writer.add_entry(name, bytes))
            return std::unexpected(write_error_with_cause(XlsxWriteError(XlsxWriteErrorKind::Io),
                                                          WriteErrorCauseKind::Zip, std::string(zip64_required)));
        // In a const map the bytes are const and the swap would not compile, so the branch is left
        // out for it.
        if constexpr (!std::is_const_v<Parts>) {
            // Swapping with a temporary frees the buffer, where clear() may keep its capacity.
            if (release == PartRelease::EachAfterWriting)
                std::string().swap(bytes);
        }
    }
    if (!writer.finish())
        return std::unexpected(write_error_with_cause(XlsxWriteError(XlsxWriteErrorKind::Io), WriteErrorCauseKind::Zip,
                                                      std::string(zip64_required)));
    std::string archive = writer.take();
    // The length is known only now, so these two limits refuse a finished archive and do not
    // prevent building it.
    std::uint64_t length = archive.size();
    BX_TRY(check_save_limit(SaveLimit::max_output_archive_bytes, length, max_output_archive_bytes));
    BX_TRY(check_save_limit(SaveLimit::max_temporary_storage_bytes, length, max_temporary_storage_bytes));
    return archive;
}

} // namespace

std::expected<std::string, XlsxWriteError> zip_package_parts(const PartMap& parts, std::uint64_t max_output_archive_bytes,
                                                            std::uint64_t max_temporary_storage_bytes)
{
    return zip_parts(parts, PartRelease::Keep, max_output_archive_bytes, max_temporary_storage_bytes);
}

std::expected<std::string, XlsxWriteError> zip_package_parts(PartMap&& parts, std::uint64_t max_output_archive_bytes,
                                                            std::uint64_t max_temporary_storage_bytes)
{
    // A named rvalue reference is an lvalue, so Parts is deduced as a non-const map and the
    // release branch is compiled in. The caller's map keeps its names but loses its bytes.
    return zip_parts(parts, PartRelease::EachAfterWriting, max_output_archive_bytes, max_temporary_storage_bytes);
}

} // namespace brindlex::xlsx
