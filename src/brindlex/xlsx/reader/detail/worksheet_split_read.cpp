// The split read that hands chunks of a worksheet part's rows to threads
// reading ahead of the read in order.
#include "brindlex/xlsx/reader/detail/worksheet_reader.h"
#include "brindlex/xlsx/reader/detail/worksheet_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brindlex::xlsx {
namespace worksheet_walk {

// How far the read in order goes before it looks again for row boundaries
// the inflate has found meanwhile.
constexpr std::size_t boundary_recheck_bytes = 16 * 1024;

// A part's rows split into chunks at row boundaries: threads read the chunks
// ahead, each from the place where the read in order stood when sheetData
// opened and with totals of its own; the read in order, arriving at a chunk's
// first row in that very place, takes the chunk's cells when the chunk proved
// sound (it ended in that place again, or at a sound end of the part) and
// adding its totals passes no limit, and reads the chunk itself otherwise. So
// the sheet, totals, warnings and first error are those of a read in order.
class RowSplitRead final : public WalkStops {
public:
    RowSplitRead(PartChunks& chunks, XmlWindow window, std::string_view source_id, const ReadLimits& limits,
                 const WorksheetLookups& lookups, WorksheetAccumulators& accumulators, RowSplit split)
        : m_part(chunks, split.chunk_bytes), m_window(window), m_source_id(source_id), m_limits(limits),
          m_lookups(lookups), m_accumulators(accumulators), m_sheet_id(accumulators.sheet.id), m_thread_count(std::max(split.threads, 2U)),
          m_chunks(std::make_unique<Chunk[]>(m_part.chunk_capacity())),
          m_finished(m_part.chunk_capacity(), false), m_read_ahead(m_part.chunk_capacity(), false)
    {
        m_chunks[0].claim.store(in_order, std::memory_order_relaxed);
    }
    RowSplitRead(const RowSplitRead&) = delete;
    RowSplitRead& operator=(const RowSplitRead&) = delete;
    ~RowSplitRead() { shut_down(); }

    std::expected<void, XlsxReadError> read();
    /// Called by the read in order at a loop top at or past `stop_at`:
    /// whether to stop for a chunk read ahead; `stop_at` becomes the next offset to look at.
    bool at_boundary(WorksheetWalk& walk, std::size_t& stop_at) override;

private:
    static constexpr std::uint8_t unclaimed = 0;
    static constexpr std::uint8_t read_ahead = 1;
    static constexpr std::uint8_t in_order = 2;

    // What one chunk read ahead gives: its cells and totals counted from zero.
    struct ChunkRead {
        explicit ChunkRead(workbook::SheetId sheet_id) { sheet.id = sheet_id; }
        workbook::Sheet sheet;
        ApartRecords records;
        SheetWalkTotals totals;
        SharedFormulaGroups earlier_anchors; // the groups of earlier chunks its followers used
        bool sound = false;
        bool reached_end = false;
        bool met_presentation = false;
    };
    struct Chunk {
        std::atomic<std::uint8_t> claim{unclaimed};
        bool done = false; // guarded by m_mutex
        std::unique_ptr<ChunkRead> read;
    };
    struct PublishedAnchor {
        std::size_t chunk_start;
        SharedFormulaGroup group;
    };

    // The anchors a walk meets are told to the board; a walk read ahead asks
    // it for the groups of earlier chunks, waiting while an earlier chunk is
    // still being read. An anchor found so is only a guess: the read in order
    // takes the chunk only when its own groups hold the same anchor.
    class BoardAnchors final : public SharedFormulaAnchors {
    public:
        BoardAnchors(RowSplitRead& split, std::size_t chunk, std::size_t chunk_start, SharedFormulaGroups* used)
            : m_split(split), m_chunk(chunk), m_chunk_start(chunk_start), m_used(used)
        {
        }
        std::optional<SharedFormulaGroup> find_earlier(std::uint32_t index) override
        {
            if (!m_used)
                return std::nullopt; // the read in order knows every group before it
            auto found = m_split.find_anchor(index, m_chunk, m_chunk_start);
            if (found)
                m_used->insert_or_assign(index, *found);
            return found;
        }
        void anchor_added(std::uint32_t index, const SharedFormulaGroup& group) override
        {
            m_split.publish_anchor(index, m_chunk_start, group);
        }
        void moved_to(std::size_t chunk_start) { m_chunk_start = chunk_start; }

    private:
        RowSplitRead& m_split;
        std::size_t m_chunk;
        std::size_t m_chunk_start;
        SharedFormulaGroups* m_used;
    };

    void work();
    /// Claims the next chunk no thread has and reads it ahead; false once
    /// there is none or the read is stopping.
    bool read_next_chunk();
    void read_chunk(std::size_t index, std::size_t start, std::size_t end, bool last, ChunkRead& read);
    [[nodiscard]] bool take(std::size_t index);
    [[nodiscard]] bool totals_fit(const ChunkRead& read) const;
    std::optional<SharedFormulaGroup> find_anchor(std::uint32_t index, std::size_t chunk, std::size_t chunk_start);
    void publish_anchor(std::uint32_t index, std::size_t chunk_start, const SharedFormulaGroup& group);
    void finish_chunk(std::size_t index);
    /// Gives back the bytes of the chunks the read in order has passed and
    /// no walk reads ahead any more, from the first not given back on.
    void release_passed_chunks();
    void shut_down();
    [[nodiscard]] WalkPlace place_at(std::size_t offset) const
    {
        WalkPlace place = *m_place;
        place.reader.tokenizer.offset = offset;
        return place;
    }

    InflatedPart m_part;
    XmlWindow m_window;
    std::string_view m_source_id;
    const ReadLimits& m_limits;
    const WorksheetLookups& m_lookups;
    WorksheetAccumulators& m_accumulators;
    workbook::SheetId m_sheet_id;
    unsigned m_thread_count;
    std::unique_ptr<Chunk[]> m_chunks;
    std::vector<std::thread> m_threads;
    std::atomic<std::size_t> m_next_claim{1};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex: the place every chunk read ahead starts from, set
    // once; the chunks whose anchors are all told; the anchors told.
    std::optional<WalkPlace> m_place;
    bool m_stopping = false;
    std::vector<bool> m_finished;
    std::multimap<std::uint32_t, PublishedAnchor> m_anchors;

    // The read in order's side, used only on its thread.
    SheetWalkTotals m_totals;
    bool m_place_known = false;
    std::size_t m_next_boundary = 0; // the first boundary it has not reached
    std::size_t m_stopped_chunk = 0;
    BoardAnchors* m_in_order_anchors = nullptr;
    // The chunks a walk claimed ahead before the read in order entered them:
    // their bytes stay until that walk is done.
    std::vector<bool> m_read_ahead;
    std::size_t m_released_chunks = 0; // the chunks whose bytes are given back
};

bool RowSplitRead::at_boundary(WorksheetWalk& walk, std::size_t& stop_at)
{
    const std::size_t offset = walk.offset();
    if (!m_place_known && walk.between_rows()) {
        {
            std::lock_guard lock(m_mutex);
            m_place = walk.place();
        }
        m_place_known = true;
        m_changed.notify_all();
    }
    const std::size_t known = m_part.known_boundaries();
    while (m_next_boundary < known && m_part.boundary(m_next_boundary) <= offset) {
        const std::size_t boundary = m_part.boundary(m_next_boundary);
        // Boundary i ends chunk i and begins chunk i + 1.
        if (m_chunks[m_next_boundary].claim.load(std::memory_order_relaxed) == in_order)
            finish_chunk(m_next_boundary);
        const std::size_t entered = ++m_next_boundary;
        m_in_order_anchors->moved_to(boundary);
        std::uint8_t expected = unclaimed;
        bool taken_here = m_chunks[entered].claim.compare_exchange_strong(expected, in_order);
        if (!taken_here)
            m_read_ahead[entered] = true;
        if (!taken_here && boundary == offset && m_place_known && walk.is_at(*m_place)) {
            m_stopped_chunk = entered;
            stop_at = m_next_boundary < m_part.known_boundaries() ? m_part.boundary(m_next_boundary) : offset;
            release_passed_chunks();
            return true;
        }
        if (!taken_here)
            m_chunks[entered].claim.store(in_order, std::memory_order_relaxed);
    }
    release_passed_chunks();
    stop_at = m_next_boundary < m_part.known_boundaries() ? m_part.boundary(m_next_boundary)
                                                          : saturating_add(offset, boundary_recheck_bytes);
    return false;
}

void RowSplitRead::release_passed_chunks()
{
    // Chunk i ends at boundary i; the read in order has passed every chunk
    // before m_next_boundary. One whose claim it found taken was, or is,
    // read ahead over the same bytes, which stay until that read is done.
    std::size_t released = m_released_chunks;
    while (released < m_next_boundary) {
        if (m_read_ahead[released]) {
            std::lock_guard lock(m_mutex);
            if (!m_chunks[released].done)
                break;
        }
        ++released;
    }
    if (released == m_released_chunks)
        return;
    m_released_chunks = released;
    m_part.release_before(m_part.boundary(released - 1));
}

std::optional<SharedFormulaGroup> RowSplitRead::find_anchor(std::uint32_t index, std::size_t chunk,
                                                           std::size_t chunk_start)
{
    std::unique_lock lock(m_mutex);
    auto known = [&]() -> const SharedFormulaGroup* {
        for (auto [at, end] = m_anchors.equal_range(index); at != end; ++at)
            if (at->second.chunk_start < chunk_start)
                return &at->second.group;
        return nullptr;
    };
    auto earlier_finished = [&] {
        for (std::size_t earlier = 0; earlier < chunk; ++earlier)
            if (!m_finished[earlier])
                return false;
        return true;
    };
    m_changed.wait(lock, [&] { return known() || m_stopping || earlier_finished(); });
    if (const SharedFormulaGroup* group = known())
        return *group;
    return std::nullopt;
}

void RowSplitRead::publish_anchor(std::uint32_t index, std::size_t chunk_start, const SharedFormulaGroup& group)
{
    {
        std::lock_guard lock(m_mutex);
        m_anchors.emplace(index, PublishedAnchor{chunk_start, group});
    }
    m_changed.notify_all();
}

void RowSplitRead::finish_chunk(std::size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_finished[index] = true;
    }
    m_changed.notify_all();
}

void RowSplitRead::work()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_place.has_value() || m_stopping; });
        if (m_stopping)
            return;
    }
    while (read_next_chunk()) {
    }
}

bool RowSplitRead::read_next_chunk()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
    }
    // Chunks are claimed in order, so every chunk before a claimed one
    // is being read or done: the anchor waits cannot go round in a circle.
    const std::size_t index = m_next_claim.fetch_add(1, std::memory_order_relaxed);
    if (index >= m_part.chunk_capacity())
        return false;
    std::optional<std::size_t> start = m_part.wait_boundary(index - 1);
    if (!start)
        return false;
    std::uint8_t expected = unclaimed;
    if (!m_chunks[index].claim.compare_exchange_strong(expected, read_ahead))
        return true;
    std::optional<std::size_t> end = m_part.wait_boundary(index);
    const std::size_t stop = end ? *end : m_part.wait_end();
    std::unique_ptr<ChunkRead> read;
    try {
        read = std::make_unique<ChunkRead>(m_sheet_id);
        read_chunk(index, *start, stop, !end, *read);
    } catch (const std::bad_alloc&) {
        // Memory running out here must not end the process: the read in
        // order reads the chunk itself and meets the failure as it would.
        read.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        m_chunks[index].read = std::move(read);
        m_chunks[index].done = true;
        m_finished[index] = true;
    }
    m_changed.notify_all();
    return true;
}

void RowSplitRead::read_chunk(std::size_t index, std::size_t start, std::size_t end, bool last, ChunkRead& read)
{
    WorksheetAccumulators accumulators = read.records.accumulators(read.sheet);
    BoardAnchors anchors(*this, index, start, &read.earlier_anchors);
    WorksheetWalk walk(place_at(start), m_source_id, m_limits, m_lookups, accumulators, read.totals,
                       ReadShortcuts::On, m_part.bytes(start, end));
    walk.set_anchors(anchors);
    if (!last)
        walk.end_with_chunk();
    auto ended = walk.run();
    read.met_presentation = walk.met_presentation();
    if (!ended)
        return;
    read.reached_end = *ended == WalkEnd::Finished;
    read.sound = read.reached_end || (*ended == WalkEnd::EndOfChunk && walk.is_at(*m_place));
}

bool RowSplitRead::totals_fit(const ChunkRead& read) const
{
    return m_limits.within(ReadLimit::max_cells_per_sheet,
                           saturating_add(m_totals.sheet_cells, read.totals.sheet_cells)) &&
           read_counts_fit(read_counts_of(m_accumulators), read.records.counts, m_limits);
}

bool RowSplitRead::take(std::size_t index)
{
    ChunkRead* read = m_chunks[index].read.get();
    if (!read || !read->sound || read->met_presentation)
        return false;
    workbook::Sheet& sheet = m_accumulators.sheet;
    // Its cells must all come after those read so far: else the order and
    // the duplicates are the read in order's to judge.
    if (sheet.used_range.last_row && read->totals.first_cell_row <= *sheet.used_range.last_row)
        return false;
    // Its formulas join the sheet's runs of copies in key order, which must
    // be the order they came in for the runs to be the read in order's.
    if (!read->sheet.cells.formulas_in_key_order())
        return false;
    // The totals only grow: if the sum fits, no check inside the chunk would
    // have failed in the read in order either.
    if (!totals_fit(*read))
        return false;
    for (const auto& [group_index, anchor] : read->earlier_anchors) {
        auto known = m_totals.shared_formulas.find(group_index);
        if (known == m_totals.shared_formulas.end() || !(known->second == anchor))
            return false;
    }
    for (const auto& [group_index, anchor] : read->totals.shared_formulas)
        if (!read->earlier_anchors.contains(group_index) && m_totals.shared_formulas.contains(group_index))
            return false; // a duplicate anchor: the read in order reports it

    sheet.cells.append_cells(std::move(read->sheet.cells));
    read->sheet.formula_cells.for_each(
        [&](std::uint32_t row, std::uint32_t column) { sheet.formula_cells.insert(row, column); });
    const workbook::UsedRange& added = read->sheet.used_range;
    if (added.first_row) {
        workbook::UsedRange& bounds = sheet.used_range;
        bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, *added.first_row) : added.first_row;
        bounds.first_column =
            bounds.first_column ? std::min(*bounds.first_column, *added.first_column) : added.first_column;
        bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, *added.last_row) : added.last_row;
        bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, *added.last_column) : added.last_column;
    }
    if (read->reached_end)
        sheet.merged_ranges = std::move(read->sheet.merged_ranges);
    if (read->sheet.filter_range)
        sheet.filter_range = read->sheet.filter_range;
    // In document order; the read's end puts them in row order.
    sheet.hidden_rows.insert(sheet.hidden_rows.end(), read->sheet.hidden_rows.begin(), read->sheet.hidden_rows.end());
    sheet.rows_hidden_by_hand.insert(sheet.rows_hidden_by_hand.end(), read->sheet.rows_hidden_by_hand.begin(),
        read->sheet.rows_hidden_by_hand.end());
    m_totals.sheet_cells += read->totals.sheet_cells;
    m_totals.first_cell_row = std::min(m_totals.first_cell_row, read->totals.first_cell_row);
    add_apart_records(m_accumulators, read->records);
    for (auto& [sheet_id, records] : read->records.presentation.sheets) {
        // Without presentation records met, a chunk holds only row and cell records.
        SheetPresentation& target = m_accumulators.presentation.sheet(sheet_id);
        for (auto& [row, flag] : records.row_phonetics)
            target.row_phonetics.insert_or_assign(row, flag);
        for (auto& [address, annotation] : records.cell_annotations)
            target.cell_annotations.insert_or_assign(address, std::move(annotation));
    }
    std::ranges::move(read->records.table_relationship_ids, std::back_inserter(m_accumulators.table_relationship_ids));
    for (auto& [group_index, anchor] : read->totals.shared_formulas)
        if (!read->earlier_anchors.contains(group_index))
            m_totals.shared_formulas.emplace(group_index, std::move(anchor));
    return true;
}

std::expected<void, XlsxReadError> RowSplitRead::read()
{
    m_part.start();
    try {
        // This thread reads chunks ahead too while it waits for one.
        for (unsigned started = 1; started < m_thread_count; ++started)
            m_threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones running read ahead, or none does.
    }
    BoardAnchors anchors(*this, 0, 0, nullptr);
    m_in_order_anchors = &anchors;
    auto source = std::make_unique<InflatedSource>(m_part, 0);
    auto walk = std::make_unique<WorksheetWalk>(m_source_id, m_limits, m_lookups, m_accumulators, m_totals,
                                                ReadShortcuts::On, *source, m_window);
    walk->stop_for(*this);
    walk->set_anchors(anchors);
    std::expected<void, XlsxReadError> outcome;
    while (true) {
        auto ended = walk->run();
        if (!ended) {
            outcome = std::unexpected(std::move(ended).error());
            break;
        }
        if (*ended != WalkEnd::Stopped)
            break;
        const std::size_t index = m_stopped_chunk;
        // Rather than wait for the chunk, this thread reads the next ones ahead too.
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_chunks[index].done)
                    break;
            }
            if (!read_next_chunk()) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_chunks[index].done; });
                break;
            }
        }
        if (!take(index)) {
            // The read in order goes on through the chunk itself.
            m_chunks[index].claim.store(in_order, std::memory_order_relaxed);
            m_chunks[index].read.reset();
            continue;
        }
        if (m_chunks[index].read->reached_end)
            break;
        m_chunks[index].read.reset();
        // The chunk ended in the place the read in order stood at its start:
        // a walk from that place goes on at the chunk's end.
        const std::size_t resume = m_part.boundary(index);
        walk.reset();
        source = std::make_unique<InflatedSource>(m_part, resume);
        walk = std::make_unique<WorksheetWalk>(place_at(resume), m_source_id, m_limits, m_lookups, m_accumulators,
                                               m_totals, ReadShortcuts::On, *source, m_window);
        walk->stop_for(*this);
        walk->set_anchors(anchors);
        anchors.moved_to(resume);
        m_next_boundary = index;
    }
    walk.reset();
    shut_down();
    return outcome;
}

void RowSplitRead::shut_down()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_part.stop();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

} // namespace worksheet_walk

std::expected<void, XlsxReadError> read_worksheet_split(PartChunks& chunks, XmlWindow window,
                                                        std::string_view source_id, const ReadLimits& limits,
                                                        const WorksheetLookups& lookups,
                                                        WorksheetAccumulators& accumulators, RowSplit split)
{
    worksheet_walk::RowSplitRead read(chunks, window, source_id, limits, lookups, accumulators, split);
    BX_TRY(read.read());
    workbook::normalize_hidden_rows(accumulators.sheet);
    return {};
}

} // namespace brindlex::xlsx
