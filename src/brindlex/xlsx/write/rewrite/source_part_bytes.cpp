// The source part in page memory, and what a rewrite gives back of it.
#include "brindlex/xlsx/write/rewrite/source_part_bytes.h"

#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/package/xml_encoding.h"
#include "brindlex/xlsx/package/zip_archive.h"
#include "brindlex/xlsx/write/archive/package_rewrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace brindlex::xlsx::detail {
namespace {

// Holds a source part in page memory and lets it go piece by piece while a rewrite moves over it.
// SourceRelease takes what is needed later (digests, first bytes and the head) when reached_range
// is called, and passed_to then hands the bytes behind the pass to give_back. The order matters: a
// range has to be reached before the pass moves beyond it, or its bytes may be gone. When the part
// is needed whole again, restore reads it anew. The hook and the step are shared by the whole
// process, and a SourceRelease reads the step once, when it is built.
std::atomic<ReleasedSourceHook> released_source_hook{nullptr};
std::atomic<std::size_t> release_step{default_release_step};

} // namespace

void set_released_source_hook(ReleasedSourceHook hook, std::size_t step_bytes)
{
    released_source_hook.store(hook);
    // A step of 0 becomes 1, because step() also tells a pass how much to copy at a time and each
    // copy has to move forward.
    release_step.store(step_bytes == 0 ? 1 : step_bytes);
}

SourcePartBytes SourcePartBytes::in_pages(std::string_view bytes)
{
    PageBytes pages = allocate_page_bytes(bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(pages.get(), bytes.data(), bytes.size());
    return SourcePartBytes(std::move(pages), bytes.size(),
                           [bytes]() -> std::expected<std::string, XlsxWriteError> { return std::string(bytes); });
}

std::string& SourcePartBytes::text()
{
    if (m_pages) {
        m_text.assign(m_pages.get(), m_size);
        m_pages.reset();
        m_size = 0;
    }
    return m_text;
}

void SourcePartBytes::give_back(std::size_t from, std::size_t to)
{
    if (!m_pages || to > m_size || to <= from)
        return;
    // Set even if the range covers no whole page, since the hook may have changed the bytes.
    m_given_back = true;
    if (ReleasedSourceHook hook = released_source_hook.load())
        hook(m_pages.get() + from, to - from);
    m_pages_from = release_pages(m_pages.get(), std::max(m_pages_from, from), to);
}

std::expected<void, XlsxWriteError> SourcePartBytes::restore()
{
    if (!m_given_back)
        return {};
    // Read before the pages are dropped, so a failed read leaves the object as it was. Afterwards
    // the part is a string, and give_back does nothing more.
    std::string again = BX_TRY(m_read_again());
    m_pages.reset();
    m_size = 0;
    m_pages_from = 0;
    m_text = std::move(again);
    m_given_back = false;
    return {};
}

SourceRelease::SourceRelease(SourcePartBytes& source, std::span<const SplicedRange> plan)
    : m_source(source), m_step(release_step.load()), m_plan(plan), m_taken(plan.size())
{
    for (std::size_t index = 0; index < plan.size(); ++index)
        if (plan[index].rows && !plan[index].rows->formulas) {
            m_head_run = index;
            break;
        }
}

void SourceRelease::reached_range(std::size_t index)
{
    if (index >= m_plan.size())
        return;
    const SplicedRange& range = m_plan[index];
    const std::string_view source = m_source.view();
    // A range left out here keeps `taken` false, which tells it from one whose digest is known.
    if (!range.rows || range.begin > range.end || range.end > source.size())
        return;
    // Nothing at or past the pass's place has gone: the range is whole.
    const std::string_view bytes = source.substr(range.begin, range.end - range.begin);
    TakenRun& run = m_taken[index];
    run.digest = copied_run_digest(bytes);
    run.head_size = static_cast<std::uint8_t>(std::min(bytes.size(), head_bytes));
    std::memcpy(run.head.data(), bytes.data(), run.head_size);
    run.taken = true;
    if (index == m_head_run && !m_head_taken) {
        // Copied while those bytes are still there; passed_to gives nothing back until this is
        // done.
        m_source.copied_head = std::make_shared<const std::string>(source.substr(0, range.begin));
        m_head_taken = true;
    }
}

void SourceRelease::passed_to(std::size_t offset)
{
    // The first call marks the first row; the bytes ahead of it are not given back.
    if (m_keep_until == SIZE_MAX)
        m_keep_until = offset;
    if (m_head_run != SIZE_MAX && !m_head_taken)
        return;
    const std::size_t from = std::max(m_released, m_keep_until);
    // m_released stands still until a full step has built up. With a first row at 2000 and a step
    // of 1048576, the first release comes once the offset reaches 1050576.
    if (offset <= from || offset - from < m_step)
        return;
    m_source.give_back(from, offset);
    m_released = offset;
}

std::expected<SourcePartBytes, XlsxWriteError> read_source_part_bytes(const SourceArchive& source,
                                                                     const PartName& part_name)
{
    // The archive and the name are captured by value, so a later restore does not depend on the
    // caller's references.
    if (auto pages = read_source_part_pages(source, part_name))
        return SourcePartBytes(std::move(pages->first), pages->second,
                               [source, part_name] { return read_source_part(source, part_name); });
    return SourcePartBytes(BX_TRY(read_source_part(source, part_name)));
}

} // namespace brindlex::xlsx::detail
