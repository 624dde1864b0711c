// Copies a source archive entry by entry: untouched entries are never inflated
// or deflated again, so a save costs the parts it changes and one memory copy
// of the rest.
#include "brindlex/xlsx/write/archive/package_rewrite.h"

#include "brindlex/xlsx/package/compression_ratio.h"
#include "brindlex/xlsx/package/sliced_deflate.h"
#include "brindlex/xlsx/package/xml_encoding.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/zip_writer.h"

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

namespace brindlex::xlsx {
namespace {

using detail::ZipEntryHeader;
using detail::ZipWriter;

constexpr std::uint16_t flag_data_descriptor = 0x0008;
constexpr std::uint16_t flag_utf8_name = 0x0800;

// A backslash counts as well, as some archives spell directory entries with one.
bool is_directory_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// An MS-DOS stamp that decodes to a real date and time; anything else is replaced.
bool valid_dos_stamp(std::uint16_t time, std::uint16_t date)
{
    // The date packs the day in the low 5 bits and the month in the next 4. 0x0021 gives day 1 and
    // month 1; a date of 0 gives day 0 and is refused.
    unsigned day = date & 0x1F;
    unsigned month = (date >> 5) & 0x0F;
    unsigned hour = time >> 11;
    unsigned minute = (time >> 5) & 0x3F;
    // Seconds are counted in steps of two, so 29 stands for 58 seconds and 30 would already be a
    // full minute.
    unsigned half_seconds = time & 0x1F;
    return day >= 1 && month >= 1 && month <= 12 && hour < 24 && minute < 60 && half_seconds < 30;
}

XlsxWriteError with_part(XlsxWriteError error, const PartName& part)
{
    // Only the source id is set; the kind, detail and cause of the error stay for the caller to
    // read.
    return write_error_with_source_id(std::move(error), part.to_source_id());
}

// Raw deflate (no zlib header) at the default level, as ZIP entries carry it;
// a failure is an I/O error of that part. A large part is compressed in
// slices side by side; the stream differs from one call's, its inflated bytes
// do not.
std::expected<std::string, XlsxWriteError> deflate_bytes(std::string_view data, const PartName& part)
{
    auto compressed = deflate_raw(data);
    if (!compressed)
        return std::unexpected(with_part(
            write_error_with_cause(make_write_error(XlsxWriteErrorKind::Io), WriteErrorCauseKind::Io,
                                   std::string("deflate did not finish")),
            part));
    return std::move(*compressed);
}

std::expected<ZipArchive, XlsxWriteError> open_source(const SourceArchive& source)
{
    // An archive that cannot be opened is reported as an invalid plan with a ZIP cause, by way of
    // zip_write_error.
    auto archive = ZipArchive::open(source.bytes);
    if (!archive)
        return std::unexpected(zip_write_error(archive.error().message()));
    return std::move(*archive);
}

// The part a source entry names; a name that is no part name fails the plan.
std::expected<PartName, XlsxWriteError> source_part_name(std::string_view name)
{
    auto part = part_name_from_zip_entry(name);
    if (!part)
        return std::unexpected(write_error_with_read_error_cause(
            make_write_error(XlsxWriteErrorKind::InvalidPackagePlan), std::move(part.error())));
    return std::move(*part);
}

} // namespace

// Without a held archive the bytes stay empty, while the digest and kind are still filled in.
// Opening such a source is then left to fail in open_source.
SourceArchive source_archive_of(const SourcePackage& source)
{
    SourceArchive archive;
    if (source.archive)
        archive.bytes = *source.archive;
    archive.digest = source.source_digest;
    archive.package_kind = source.macro_enabled ? PackageKind::Xlsm : PackageKind::Xlsx;
    return archive;
}

XlsxWriteError zip_write_error(std::string message)
{
    return write_error_with_cause(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan), WriteErrorCauseKind::Zip,
                                  std::move(message));
}

// Checks the operations in plan order and stops at the first breach. It runs both at the end of
// validate_package_plan and at the start of write_archive, so a plan changed in between is checked
// again before anything is written.
std::expected<void, XlsxWriteError> check_package_plan_limits(const PackageWritePlan& plan)
{
    const SaveLimits& limits = plan.limits;
    BX_TRY(check_save_limit(limits, SaveLimit::max_entries, plan.operations.size()));
    std::set<std::uint64_t> seen_indexes;
    std::set<PartName, PartNameCaseLess> seen_names;
    unsigned __int128 total = 0;
    unsigned __int128 rewritten = 0;
    for (const PackagePartOperation& operation : plan.operations) {
        // An added part has no source entry, so its index is not looked at. For the others, one
        // source entry may serve one operation only.
        if (operation.kind != PartOperationKind::Add && !seen_indexes.insert(operation.source_index).second)
            return std::unexpected(
                make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, "duplicate original ZIP entry index"));
        // Directory entries carry no unique_name and so may repeat. The error uses message_name,
        // which they have as well.
        if (operation.unique_name && !seen_names.insert(*operation.unique_name).second)
            return std::unexpected(with_part(make_write_error(XlsxWriteErrorKind::ConflictingPartOperation,
                                                              "duplicate package part operation"),
                                             operation.message_name));
        BX_TRY(check_save_limit(limits, SaveLimit::max_entry_uncompressed_bytes, operation.size()));
        // The running sum is checked after each part, so the error comes at the part that crosses
        // the limit. Of each addend a single size is at most 64 bits wide, which the 128-bit sum
        // takes without wrapping.
        total += operation.size();
        BX_TRY(check_save_limit(limits, SaveLimit::max_total_uncompressed_bytes, total));
        // Counts the bytes the plan itself holds, apart from the sizes summed above.
        rewritten += operation.data().size();
        BX_TRY(check_save_limit(limits, SaveLimit::max_rewritten_xml_bytes, rewritten));
    }
    return {};
}

// Turns the requested changes into one operation per entry to write: source entries in archive
// order with the removed ones left out, then the additions. The requests are taken by value,
// because their bytes are moved into the operations.
std::expected<PackageWritePlan, XlsxWriteError> validate_package_plan(const SourceArchive& source,
                                                                    PackageRewritePlan plan, const SaveLimits& limits)
{
    const std::set<PartName, PartNameCaseLess> removals(plan.removals.begin(), plan.removals.end());
    // This conflict can be seen from the plan alone, so it is refused before the source archive is
    // opened.
    for (const auto& [name, bytes] : plan.replacements)
        if (removals.contains(name))
            return std::unexpected(
                with_part(make_write_error(XlsxWriteErrorKind::ConflictingPartOperation,
                                           "one package part cannot be replaced and removed in the same plan"),
                          name));
    ZipArchive archive = BX_TRY(open_source(source));
    PackageWritePlan result;
    result.comment = std::string(archive.comment());
    std::uint64_t count = archive.entry_count();
    result.operations.reserve(count + plan.additions.size());
    std::set<PartName, PartNameCaseLess> source_names;
    std::set<PartName, PartNameCaseLess> removed_names;
    for (std::uint64_t index = 0; index < count; ++index) {
        const ZipEntry& entry = archive.entry(index);
        std::string_view name = entry.name;
        // Taken before the trailing slash is removed below, as the name no longer shows it
        // afterwards.
        bool directory = is_directory_name(name);
        if (name.ends_with('/'))
            name.remove_suffix(1);
        PartName part = BX_TRY(source_part_name(name));
        PackagePartOperation operation;
        operation.source_index = index;
        operation.declared_size = entry.uncompressed_size;
        operation.message_name = part;
        // A directory gets no unique_name, and that absence is what makes write_archive put the
        // slash back on its name. It also keeps the entry out of reach of replacements and
        // removals.
        if (directory) {
            result.operations.push_back(std::move(operation));
            continue;
        }
        // Recorded before the removal test, so a removed part's name still counts as taken: adding
        // a part under it in the same plan is refused below.
        source_names.insert(part);
        // No operation is made for a removed part, and that is the whole of its removal. Every
        // entry of that name is dropped, not just the first.
        if (removals.contains(part)) {
            removed_names.insert(part);
            continue;
        }
        operation.unique_name = part;
        if (auto replacement = plan.replacements.find(part); replacement != plan.replacements.end()) {
            operation.kind = PartOperationKind::Replace;
            operation.bytes = std::move(replacement->second);
            // Erasing what was used leaves in the map just the replacements that met no entry.
            // Should a second entry have the same name, it finds no replacement, and
            // check_package_plan_limits refuses the plan for the repeated name.
            plan.replacements.erase(replacement);
            // A stream compressed earlier travels with its replacement. Whether it still fits the
            // bytes is tested in write_archive.
            if (auto deflated = plan.deflated.find(part); deflated != plan.deflated.end())
                operation.deflated = std::move(deflated->second);
        }
        result.operations.push_back(std::move(operation));
    }
    // One unmatched replacement is enough to refuse the plan; the first in map order is named.
    if (!plan.replacements.empty())
        return std::unexpected(with_part(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan,
                                                          "replacement targets an unknown package part"),
                                         plan.replacements.begin()->first));
    // A removal must have hit an entry. Without this a misspelt name would leave the part in the
    // package unnoticed.
    for (const PartName& name : removals)
        if (!removed_names.contains(name))
            return std::unexpected(with_part(
                make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, "removal targets an unknown package part"),
                name));
    // All additions are tested before the next loop moves their bytes.
    for (const auto& [name, bytes] : plan.additions)
        if (source_names.contains(name))
            return std::unexpected(with_part(make_write_error(XlsxWriteErrorKind::ConflictingPartOperation,
                                                              "addition targets an existing package part"),
                                             name));
    for (auto& [name, bytes] : plan.additions) {
        PackagePartOperation operation;
        operation.kind = PartOperationKind::Add;
        operation.unique_name = name;
        operation.message_name = name;
        operation.bytes = std::move(bytes);
        result.operations.push_back(std::move(operation));
    }
    result.source_digest = source.digest;
    result.package_kind = source.package_kind;
    result.limits = limits;
    // The digest, kind and limits must be set by now, as the check reads the plan's own limits. It
    // also catches two additions under one name, which the loops above let through.
    BX_TRY(check_package_plan_limits(result));
    return result;
}

namespace {

// The first entry naming the part; none when the archive holds none.
std::expected<std::optional<std::uint64_t>, XlsxWriteError> source_entry_of(const ZipArchive& archive,
                                                                            const PartName& part_name)
{
    // A linear walk over the entries. Each name up to the match must be a valid part name, so a
    // bad name before it fails the search, while one after it goes unseen.
    for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
        std::string_view name = archive.entry(index).name;
        if (is_directory_name(name))
            continue;
        PartName part = BX_TRY(source_part_name(name));
        if (same_part_name(part, part_name))
            return index;
    }
    return std::nullopt;
}

} // namespace

// Reads a part into page memory, or gives nothing for any reason at all: no archive, no such part,
// an unknown size, a short read or UTF-16 text. The caller learns no cause here; read_source_part
// reports one.
std::optional<std::pair<PageBytes, std::size_t>> read_source_part_pages(const SourceArchive& source,
                                                                        const PartName& part_name)
{
    auto archive = open_source(source);
    if (!archive)
        return std::nullopt;
    auto index = source_entry_of(*archive, part_name);
    // Two tests, as a failed search and a search that found nothing are different results.
    if (!index || !*index)
        return std::nullopt;
    auto inflater = ZipEntryInflater::open(*archive, **index, std::numeric_limits<std::uint64_t>::max());
    if (!inflater)
        return std::nullopt;
    // The buffer is allocated in one piece, so the size has to be known before the first byte is
    // inflated.
    const std::optional<std::size_t> size = inflater->whole_size();
    if (!size)
        return std::nullopt;
    PageBytes pages = allocate_page_bytes(*size);
    if (inflater->read_whole(pages.get(), *size) != size)
        return std::nullopt;
    // UTF-16 text would need converting, and the pages hold the bytes as they are in the archive.
    // read_source_part does that conversion.
    if (is_utf16_xml(std::string_view(pages.get(), *size).substr(0, xml_encoding_head_bytes)))
        return std::nullopt;
    return std::pair{std::move(pages), *size};
}

std::expected<std::string, XlsxWriteError> read_source_part(const SourceArchive& source, const PartName& part_name)
{
    ZipArchive archive = BX_TRY(open_source(source));
    if (auto found = BX_TRY(source_entry_of(archive, part_name))) {
        const std::uint64_t index = *found;
        // No size limit is set for the inflated bytes, here or in the conversion below.
        auto bytes = archive.read_uncompressed(index, std::numeric_limits<std::uint64_t>::max());
        if (!bytes)
            return std::unexpected(
                with_part(write_error_with_cause(make_write_error(XlsxWriteErrorKind::Io), WriteErrorCauseKind::Io,
                                                 bytes.error().error.message()),
                          part_name));
        // A part in UTF-16 is read, and so rewritten, as the UTF-8 text the open read.
        if (is_utf16_xml(std::string_view(*bytes).substr(0, xml_encoding_head_bytes))) {
            // Text that does not convert makes the plan invalid, while the failed read above is an
            // I/O error; both name the part.
            auto converted = utf8_from_utf16_xml(*bytes, std::numeric_limits<std::uint64_t>::max());
            if (!converted)
                return std::unexpected(with_part(
                    make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, std::move(converted.error().message)),
                    part_name));
            return std::move(*converted);
        }
        return std::move(*bytes);
    }
    return std::unexpected(
        with_part(make_write_error(XlsxWriteErrorKind::InvalidPackagePlan, "source package part was not found"),
                  part_name));
}

std::expected<std::set<PartName>, XlsxWriteError> parts_in_source(const SourceArchive& source, std::set<PartName> parts)
{
    // With nothing asked, the source is not opened, so an unreadable archive is no error in that
    // case.
    if (parts.empty())
        return parts;
    ZipArchive archive = BX_TRY(open_source(source));
    std::set<PartName> held;
    // Ends as soon as every part asked for is found, which spares the rest of the entries and the
    // validation of their names.
    for (std::uint64_t index = 0; index < archive.entry_count() && !parts.empty(); ++index) {
        std::string_view name = archive.entry(index).name;
        if (is_directory_name(name))
            continue;
        PartName part = BX_TRY(source_part_name(name));
        // The node is moved from one set to the other without copying the name. What stays in
        // parts is what is still missing, and the loop condition relies on that.
        if (auto found = parts.find(part); found != parts.end())
            held.insert(parts.extract(found));
    }
    return held;
}

namespace {

// The archive of the plan; `after_entry` is told each operation once its
// entry is written. Stored, the replaced parts keep their bytes as they are
// and the archive is no output, so the output limits are not its to meet.
// Of the parts the plan writes, the largest, whose buffer the stored form
// is built in; none when none holds bytes of its own.
std::optional<std::size_t> largest_written_part(const PackageWritePlan& plan)
{
    std::optional<std::size_t> largest;
    for (std::size_t index = 0; index < plan.operations.size(); ++index) {
        const PackagePartOperation& operation = plan.operations[index];
        // Strictly larger, so the first of equals is kept: with written sizes 5, 9 and 9 the
        // answer is the second. Empty parts are passed over, as write_stored_package_in_place
        // reads empty bytes afterwards as a sign that the part was taken.
        if (operation.kind != PartOperationKind::Keep && !operation.bytes.empty() &&
            (!largest || operation.bytes.size() > plan.operations[*largest].bytes.size()))
            largest = index;
    }
    return largest;
}

// Bytes the stored form needs past the entry at `taken`: the later entries
// and every central header, names and extra fields counted twice.
std::uint64_t stored_room_after(const PackageWritePlan& plan, const ZipArchive& archive, std::size_t taken)
{
    // Starts with the end record and the archive comment, which are written after everything else.
    std::uint64_t room = detail::zip_end_record_bytes + plan.comment.size();
    for (std::size_t index = 0; index < plan.operations.size(); ++index) {
        const PackagePartOperation& operation = plan.operations[index];
        std::uint64_t extra = 0;
        std::uint64_t data = operation.data().size();
        // The index is tested because this sum covers operations the writing loop has not reached
        // yet, whose indexes it has not checked.
        if (operation.kind != PartOperationKind::Add && operation.source_index < archive.entry_count()) {
            extra = archive.entry(operation.source_index).central_extra.size();
            // A kept entry is copied in its compressed form, so that size counts; a replaced or
            // added part is stored whole and counts with its own bytes.
            if (operation.kind == PartOperationKind::Keep)
                data = archive.entry(operation.source_index).compressed_size;
        }
        // Central headers all follow the last entry, so those of earlier entries count too. The
        // extra byte leaves room for the slash a directory's name gets back.
        room += detail::zip_central_header_bytes + operation.message_name.view().size() + 1 + extra;
        // Entries up to the taken one lie in front of its data and need no room behind it.
        if (index > taken)
            room += detail::zip_local_header_bytes + operation.message_name.view().size() + 1 + extra + data;
    }
    return room;
}

// Where the stored form is built in the buffer of the part at `index`: the
// part leaves the plan for the archive, and comes back to the plan when the
// archive is not written.
struct TakenPart {
    std::size_t index = 0;
    std::string* restore_to = nullptr;
};

// Writes the plan's entries in order and closes the archive. Plan is const or not, which decides
// whether parts may be released or taken; `take` names the operation whose buffer the archive may
// be built in, and counts only for the stored form.
template <typename Plan, typename AfterEntry>
std::expected<std::string, XlsxWriteError> write_archive(Plan& plan, const SourceArchive& source,
                                                         ReplacedEntries replaced, AfterEntry after_entry,
                                                         std::optional<std::size_t> take = std::nullopt)
{
    BX_TRY(check_package_plan_limits(plan));
    // The operations refer to source entries by index, so against another archive they would pick
    // unrelated parts.
    if (!(plan.source_digest == source.digest))
        return std::unexpected(make_write_error(XlsxWriteErrorKind::SourceIdentityMismatch));
    if (plan.package_kind != source.package_kind)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::OutputKindMismatch));
    ZipArchive archive = BX_TRY(open_source(source));
    // The comment's length is a 16-bit field: 65535 bytes still fit, one more does not.
    if (plan.comment.size() > 0xFFFF)
        return std::unexpected(make_write_error(XlsxWriteErrorKind::Io, "ZIP archive comment exceeds 65535 bytes"));
    ZipWriter writer;
    // The stored form holds every rewritten part whole: sized at once, its
    // buffer is never copied into a larger one while both are held. Built in
    // the buffer of the part it takes, it needs room only for what comes first.
    if (replaced == ReplacedEntries::Stored) {
        // The whole source stands in for the kept entries. With a part to take the loop ends at
        // that part and leaves out its bytes, which are already in the buffer; what follows it is
        // sized by stored_room_after.
        std::uint64_t estimate = source.bytes.size() + detail::zip_end_record_bytes + plan.comment.size();
        for (std::size_t index = 0; index < plan.operations.size() && (!take || index <= *take); ++index) {
            const PackagePartOperation& operation = plan.operations[index];
            estimate += (take && index == *take ? 0 : operation.data().size()) + detail::zip_local_header_bytes +
                        detail::zip_central_header_bytes + 2 * (operation.message_name.view().size() + 1);
        }
        writer.reserve(estimate);
    }
    // A failure after the part was taken gives it back to the plan.
    struct GiveBack {
        ZipWriter& writer;
        std::string* to = nullptr;
        // Runs on every early return, including those hidden in BX_TRY. The guard is declared
        // after the writer and is therefore destroyed first, while the writer can still hand the
        // buffer back.
        ~GiveBack()
        {
            if (to)
                *to = writer.give_back_taken();
        }
    } give_back{writer};
    // The writer borrows names until it finishes; a deque never moves them.
    std::deque<std::string> directory_names;
    for (auto& operation : plan.operations) {
        // Ties the message to the entry being written, so a failure names its part.
        auto failure = [&](std::string message) {
            return std::unexpected(with_part(zip_write_error(std::move(message)), operation.message_name));
        };
        ZipEntryHeader entry;
        std::string compressed;
        std::string_view data;
        // An added part is stored: both sizes are the length of its bytes, and no attributes are
        // taken from the source.
        if (operation.kind == PartOperationKind::Add) {
            entry.name = operation.message_name.view();
            entry.version_needed = 10;
            data = operation.data();
            entry.crc32 = operation.data_crc32();
            entry.compressed_size = entry.uncompressed_size = data.size();
        } else {
            // A plan need not come from validate_package_plan, so the index is tested before it is
            // used.
            if (operation.source_index >= archive.entry_count())
                return failure("entry index is outside the source archive");
            const ZipEntry& source_entry = archive.entry(operation.source_index);
            // Entries are written under their part names: a spelling with "."
            // or empty segments or escaped letters is one other readers may
            // not resolve to the part the relationships name.
            if (operation.unique_name) {
                entry.name = operation.unique_name->view();
            } else {
                // The part name has lost its trailing slash, and without it the entry would read
                // as a file. The text joined here needs an owner that outlives this round of the
                // loop.
                directory_names.push_back(std::string(operation.message_name.view()) + '/');
                entry.name = directory_names.back();
            }
            entry.version_made_by = source_entry.version_made_by;
            // When the stamp is no valid one, the header keeps its default time and date.
            if (valid_dos_stamp(source_entry.modified_time, source_entry.modified_date)) {
                entry.time = source_entry.modified_time;
                entry.date = source_entry.modified_date;
            }
            // The upper 16 bits hold the Unix mode for entries made on Unix. Where they are zero
            // there is no mode to carry over, and the header's default stays.
            if ((source_entry.external_attributes >> 16) != 0)
                entry.external_attributes = source_entry.external_attributes;
            // Of the source's flags a replaced entry keeps only the one on its name's encoding, as
            // the others describe data that is no longer there. A kept entry sets its flags anew
            // below.
            entry.flags = static_cast<std::uint16_t>(source_entry.flags & flag_utf8_name);
            if (operation.kind == PartOperationKind::Keep) {
                auto raw = archive.raw_data(operation.source_index);
                if (!raw)
                    return failure(raw.error().message());
                // The cast limits the assignment to the members of the ZipEntryData base, which
                // describe the data copied raw here. The checksum, sizes and method must stay
                // those of the source, since the bytes are not inflated to work them out again.
                static_cast<ZipEntryData&>(entry) = source_entry;
                // The sizes and checksum now stand in the local header, so no data descriptor follows.
                entry.flags = static_cast<std::uint16_t>(source_entry.flags & ~flag_data_descriptor);
                entry.version_needed = source_entry.version_needed;
                entry.extra = source_entry.central_extra;
                data = *raw;
            } else {
                const std::string_view replacement = operation.data();
                entry.crc32 = operation.data_crc32();
                entry.uncompressed_size = replacement.size();
                // The stored form leaves every replaced part uncompressed, even where the source
                // entry was deflated.
                const bool deflated = source_entry.method == zip_method_deflate && replaced == ReplacedEntries::Deflated;
                std::string_view stream;
                if (deflated) {
                    const std::optional<detail::DeflatedPart>& streamed = operation.deflated;
                    std::optional<std::string_view> kept;
                    // An earlier stream is used only while its size and checksum match the
                    // replacement. If the bytes were changed after it was made, the part is
                    // compressed afresh; otherwise the entry would inflate to the old text.
                    if (streamed && streamed->size == replacement.size() && streamed->crc32 == entry.crc32)
                        kept = streamed->stream_bytes();
                    if (kept) {
                        stream = *kept;
                    } else {
                        // The result goes into a string declared outside this branch, because the
                        // views on it are read when the entry is added at the end of the round.
                        compressed = BX_TRY(deflate_bytes(replacement, operation.message_name));
                        stream = compressed;
                    }
                }
                // A text so repetitive that its deflated form is past the read
                // limit's ratio is stored instead: the package must reopen
                // under the default limits, and a stored entry is within any ratio.
                if (deflated && within_compression_ratio(stream.size(), replacement.size(),
                                                         workbook::ReadLimits{}.max_compression_ratio)) {
                    entry.method = zip_method_deflate;
                    entry.version_needed = 20;
                    entry.compressed_size = stream.size();
                    data = stream;
                } else if (source_entry.method == zip_method_deflate || source_entry.method == zip_method_stored) {
                    entry.version_needed = 10;
                    entry.compressed_size = replacement.size();
                    data = replacement;
                } else {
                    // Only replacing meets this refusal. A kept entry of another method is copied
                    // without being read, so its method does not matter.
                    return failure("unsupported compression method");
                }
            }
        }
        // A const plan cannot give up a buffer, so for it this branch is not compiled.
        if constexpr (!std::is_const_v<Plan>) {
            // The buffer is taken only when the entry's data is exactly the operation's own bytes,
            // by address and by length. A kept entry, whose data lies in the source, goes the
            // ordinary way.
            if (take && &operation == &plan.operations[*take] && replaced == ReplacedEntries::Stored &&
                data.data() == operation.bytes.data() && data.size() == operation.bytes.size()) {
                if (!writer.add_taking(entry, operation.bytes, stored_room_after(plan, archive, *take)))
                    return failure("entry needs ZIP64 fields, which are not written");
                // Set only once the writer has the buffer. From here until finish succeeds, any
                // failure returns the bytes to this operation.
                give_back.to = &operation.bytes;
                after_entry(operation);
                // The entry is already written, and going on to add would write it a second time.
                continue;
            }
        }
        if (!writer.add(entry, data))
            return failure("entry needs ZIP64 fields, which are not written");
        after_entry(operation);
    }
    if (!writer.finish(plan.comment))
        return std::unexpected(zip_write_error("archive needs ZIP64 fields, which are not written"));
    // Past this point the buffer belongs to the finished archive. The guard has to be disarmed
    // before take(), or it would reclaim the buffer on the normal return as well.
    give_back.to = nullptr;
    std::string output = writer.take();
    // A stored archive skips both limits, however long it is.
    if (replaced == ReplacedEntries::Deflated) {
        BX_TRY(check_save_limit(plan.limits, SaveLimit::max_output_archive_bytes, output.size()));
        BX_TRY(check_save_limit(plan.limits, SaveLimit::max_temporary_storage_bytes, output.size()));
    }
    return output;
}

} // namespace

// The plan is taken by value, so its parts can be released one by one as the archive grows, and
// the caller's own plan is untouched unless it was moved in. No part is offered for taking.
std::expected<std::string, XlsxWriteError> write_rewritten_package(PackageWritePlan plan, const SourceArchive& source)
{
    // A replaced or added part's bytes are in the archive once its entry is written.
    return write_archive(plan, source, ReplacedEntries::Deflated,
                         [](PackagePartOperation& operation) {
                             // The swap frees the memory at once. The earlier deflated stream is
                             // dropped with the bytes, as it too has been copied or was not used.
                             std::string().swap(operation.bytes);
                             operation.deflated.reset();
                         });
}

// The plan stays whole and can be written again, at the cost of holding its parts beside the
// archive.
std::expected<std::string, XlsxWriteError> write_rewritten_package(const PackageWritePlan& plan,
                                                                   const SourceArchive& source,
                                                                   ReplacedEntries replaced)
{
    return write_archive(plan, source, replaced, [](const PackagePartOperation&) {});
}

// On success the largest written part may have left the plan, its bytes now lying inside the
// archive; on failure the plan has them back. The caller must consult `taken` before it reads that
// operation's bytes.
std::expected<StoredPackage, XlsxWriteError> write_stored_package_in_place(PackageWritePlan& plan,
                                                                          const SourceArchive& source)
{
    // Taking the largest part saves the most, since that is the one not held twice. A plan that
    // writes no bytes of its own gives none, and the archive is built in a fresh buffer.
    const std::optional<std::size_t> take = largest_written_part(plan);
    std::string archive = BX_TRY(write_archive(plan, source, ReplacedEntries::Stored,
                                               [](const PackagePartOperation&) {}, take));
    StoredPackage stored{std::move(archive), std::nullopt};
    // The part chosen was not empty, so empty bytes now show that the writer took them. If it was
    // copied the ordinary way its bytes are still there, and `taken` stays unset.
    if (take && plan.operations[*take].bytes.empty())
        stored.taken = *take;
    return stored;
}

} // namespace brindlex::xlsx
