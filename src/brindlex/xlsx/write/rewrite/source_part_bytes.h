// A source worksheet part as a save holds it while it rewrites it: inflated
// into page memory, so that the rewrite's first pass gives back the pages it
// has passed and the part and the rewrite's output are not both whole.
#pragma once

#include "brindlex/xlsx/package/page_memory.h"
#include "brindlex/xlsx/package/part_name_resolution.h"
#include "brindlex/xlsx/write/rewrite/pass_forward.h"
#include "brindlex/xlsx/write/write_error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

struct SourceArchive;

namespace detail {

/// Told of each range of a source part given back, before its pages go;
/// null, as outside tests, tells no one. A test sets one that overwrites
/// the range, so that a read of a byte given back shows, and may have the
/// part given back in steps as small as it likes (a megabyte otherwise), so
/// that even a small part is.
using ReleasedSourceHook = void (*)(char* bytes, std::size_t size);
constexpr std::size_t default_release_step = std::size_t{1} << 20;
void set_released_source_hook(ReleasedSourceHook hook, std::size_t step_bytes = default_release_step);

class SourcePartBytes {
public:
    /// Reads the part whole once more, as it was first read.
    using ReadAgain = std::function<std::expected<std::string, XlsxWriteError>()>;

    SourcePartBytes() = default;
    /// Held as a string: nothing of it is given back.
    explicit SourcePartBytes(std::string text) : m_text(std::move(text)) {}
    /// `size` bytes at `pages`, which may be given back and read again.
    SourcePartBytes(PageBytes pages, std::size_t size, ReadAgain read_again)
        : m_pages(std::move(pages)), m_size(size), m_read_again(std::move(read_again))
    {
    }
    /// A copy of `bytes` in page memory, read again as a copy of them: what
    /// tests use for a part read from an archive. `bytes` must outlive it.
    [[nodiscard]] static SourcePartBytes in_pages(std::string_view bytes);

    [[nodiscard]] std::string_view view() const
    {
        return m_pages ? std::string_view(m_pages.get(), m_size) : std::string_view(m_text);
    }
    /// Whether bytes of it may be given back: it is in page memory.
    [[nodiscard]] bool releasable() const { return m_pages != nullptr; }
    /// The part as a string to change (put in order): bytes in pages are
    /// moved there first, and none is given back after.
    [[nodiscard]] std::string& text();

    /// Gives back bytes [from, to): the hook is told, then the whole pages
    /// among them go. Nothing of it may be read there after, until restore.
    void give_back(std::size_t from, std::size_t to);
    [[nodiscard]] bool any_given_back() const { return m_given_back; }
    /// The part whole again after bytes were given back (read again), for a
    /// rewrite that has to read it once more; nothing to do otherwise.
    [[nodiscard]] std::expected<void, XlsxWriteError> restore();

    /// Taken by the rewrite that gave bytes back: the bytes before its first
    /// copied run, for the check (copied_rows_of_part takes them otherwise).
    std::optional<std::shared_ptr<const std::string>> copied_head;

private:
    PageBytes m_pages;
    std::size_t m_size = 0;
    std::size_t m_pages_from = 0;  // what release_pages gave back ends here
    std::string m_text;
    ReadAgain m_read_again;
    bool m_given_back = false;
};

/// The uncompressed part as read_source_part reads it, in page memory when
/// it inflates in one call to its declared size (a part in UTF-16, stored or
/// otherwise read is held as the string read_source_part gives).
[[nodiscard]] std::expected<SourcePartBytes, XlsxWriteError> read_source_part_bytes(const SourceArchive& source,
                                                                                   const PartName& part_name);

/// What the first pass of a rewrite gives back of its source, and what it
/// takes of the source first: at each row of sheetData, and as it copies a
/// range of its splice plan, the bytes between the part's head (before its
/// first row) and where it stands go; of each range of
/// the splice plan that holds rows, its digest and first bytes are taken as
/// the pass reaches it, so that the output is matched against them rather
/// than the source. Nothing goes before the bytes ahead of the plan's first
/// run free of formulas (the check's head) are taken.
class SourceRelease {
public:
    // Enough to hold a run's first row or cell reference, which few places share.
    static constexpr std::size_t head_bytes = 16;
    struct TakenRun {
        std::uint64_t digest = 0;
        std::array<char, head_bytes> head{};
        std::uint8_t head_size = 0;
        bool taken = false;
        [[nodiscard]] std::string_view head_view() const { return std::string_view(head.data(), head_size); }
    };

    SourceRelease(SourcePartBytes& source, std::span<const SplicedRange> plan);

    /// The pass stands at range `index` of the plan, before it copies it (or reads it as usual).
    void reached_range(std::size_t index);
    /// The pass read the start of a row of sheetData at `offset`, or copied
    /// a range of the plan up to it: it holds nothing of the source before.
    void passed_to(std::size_t offset);
    /// How much the pass copies of a range between two calls of passed_to.
    [[nodiscard]] std::size_t step() const { return m_step; }

    [[nodiscard]] const std::vector<TakenRun>& taken() const { return m_taken; }
    [[nodiscard]] SourcePartBytes& source() { return m_source; }

private:
    SourcePartBytes& m_source;
    std::size_t m_step;  // a system call for every step passed
    std::span<const SplicedRange> m_plan;
    std::vector<TakenRun> m_taken;
    std::size_t m_head_run = SIZE_MAX;  // the plan's first run free of formulas
    bool m_head_taken = false;
    std::size_t m_keep_until = SIZE_MAX;  // the first row's offset
    std::size_t m_released = 0;
};

} // namespace detail
} // namespace brindlex::xlsx
