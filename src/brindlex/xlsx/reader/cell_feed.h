// The cells a read of a written worksheet hands on as it finds them, for a
// caller that compares them instead of keeping them.
#pragma once

#include "brindlex/workbook/sheet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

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

    /// Hands on the cells the sheet's store holds, and empties it.
    void take_stored(workbook::Sheet& sheet);
    /// Hands on the cells of `source` from `first` to `last`, as a copy of
    /// them into the store would hold them; the bounds of what it handed on.
    std::optional<workbook::CellStore::Bounds> take_run(const workbook::CellStore& source, workbook::CellAddress first,
                                                        workbook::CellAddress last);
    /// The key of the last cell handed on or stored: the store's last key had
    /// it kept every cell. None before any.
    [[nodiscard]] std::optional<std::uint64_t> last_key(const workbook::Sheet& sheet) const;
    /// The read ended with every cell handed on.
    void finish() { m_complete = true; }
    [[nodiscard]] bool complete() const { return m_complete; }
    [[nodiscard]] bool in_order() const { return m_in_order; }

private:
    void give(const workbook::CellView& cell);
    Visit m_visit;
    std::optional<std::uint64_t> m_last;
    bool m_in_order = true;
    bool m_complete = false;
};

/// The feeds of the sheets whose cells a read hands on, by sheet id.
using CellFeeds = std::map<workbook::SheetId, CellFeed*>;

} // namespace brindlex::xlsx
