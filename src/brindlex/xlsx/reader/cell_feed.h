// The cells a read of a written worksheet hands on as it finds them, for a
// caller that compares them instead of keeping them.
#pragma once

#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace brindlex::xlsx {

/// Where a read beside the source hands the cells it reads instead of
/// keeping them in the sheet: in key order, each once, as the sheet's store
/// would have held them at the end. A feed given a cell at or before one it
/// was given stops handing them on and says so: what it was given is then
/// not what the store would hold, and the part must be read whole.
class CellFeed {
public:
    using Visit = std::function<void(const workbook::CellView&)>;
    explicit CellFeed(Visit visit) : m_visit(std::move(visit)) {}

    /// Hands on the cells the sheet's store holds and the runs taken so far,
    /// merged in key order, and empties the store.
    void take_stored(workbook::Sheet& sheet);
    /// take_stored once the store or the runs taken hold enough to be worth
    /// handing on, so that neither grows with the sheet.
    void take_stored_if_many(workbook::Sheet& sheet);
    /// Takes the cells of `source` from `first` to `last`, as a copy of them
    /// into the store would hold them; they are handed on with the store's,
    /// and the sheet's used range widened over them then.
    void take_run(const workbook::CellStore& source, workbook::CellAddress first, workbook::CellAddress last);
    /// The key the last cell handed on, stored or taken stands at or before:
    /// a run counts to its last place, past which the next cell of a read
    /// beside the source always stands. None before any.
    [[nodiscard]] std::optional<std::uint64_t> last_key(const workbook::Sheet& sheet) const;
    /// The read ended with every cell handed on.
    void finish() { m_complete = true; }
    [[nodiscard]] bool complete() const { return m_complete; }
    [[nodiscard]] bool in_order() const { return m_in_order; }

private:
    struct Run {
        const workbook::CellStore* source;
        std::uint64_t first;
        std::uint64_t last;
    };
    void give(const workbook::CellView& cell);
    void give_run(const Run& run, workbook::Sheet& sheet);
    Visit m_visit;
    std::vector<Run> m_runs;  // taken, not yet handed on
    std::optional<std::uint64_t> m_last;
    bool m_in_order = true;
    bool m_complete = false;
};

/// The feeds of the sheets whose cells a read hands on, by sheet id.
using CellFeeds = std::map<workbook::SheetId, CellFeed*>;

} // namespace brindlex::xlsx
