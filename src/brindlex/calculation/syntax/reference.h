// The reference records a parsed formula holds, exactly as written: nothing is
// looked up and the ends of a range are kept in the order written.
#pragma once

#include "brindlex/calculation/syntax/node_arena.h"
#include "brindlex/calculation/syntax/span.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brindlex::calculation {

struct CellRef {
    std::uint32_t column = 1;
    std::uint32_t row = 1;
    bool column_absolute = false;
    bool row_absolute = false;
    friend bool operator==(const CellRef&, const CellRef&) = default;
};

struct ColumnRef {
    std::uint32_t column = 1;
    bool absolute = false;
    friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

struct RowRef {
    std::uint32_t row = 1;
    bool absolute = false;
    friend bool operator==(const RowRef&, const RowRef&) = default;
};

/// How far the relative parts of a tree's cell references move; `$` parts
/// stay. A parse shared by a follower of a shared formula moves by the
/// follower's distance from the anchor whose text was parsed, and a part moved
/// off the grid is #REF!. A defined name's formula is stored relative to A1 and
/// moves by the using cell's distance from A1, wrapping round the sheet's edges
/// (`wraps`), as the application resolves "the cell to my left" from column A.
struct ReferenceOffset {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    bool wraps = false;
    [[nodiscard]] bool is_zero() const { return rows == 0 && columns == 0; }
    friend bool operator==(const ReferenceOffset&, const ReferenceOffset&) = default;
};

struct SingleCell {
    CellRef cell;
    friend bool operator==(const SingleCell&, const SingleCell&) = default;
};
struct CellArea {
    CellRef first;
    CellRef last;
    friend bool operator==(const CellArea&, const CellArea&) = default;
};
struct WholeColumns {
    ColumnRef first;
    ColumnRef last;
    friend bool operator==(const WholeColumns&, const WholeColumns&) = default;
};
struct WholeRows {
    RowRef first;
    RowRef last;
    friend bool operator==(const WholeRows&, const WholeRows&) = default;
};

using A1Reference = std::variant<SingleCell, CellArea, WholeColumns, WholeRows>;

struct SheetPrefix {
    std::string sheet;
    std::optional<std::string> last_sheet;
    bool quoted = false;
    friend bool operator==(const SheetPrefix&, const SheetPrefix&) = default;
};

/// Labels of pieces of a node's text (kind numbers are stable).
enum class SourcePartKind : std::uint8_t {
    TableNameRef = 0,
    Item = 1,
    Column = 2,
    RangeStart = 3,
    RangeEnd = 4,
    FirstSheet = 5,
    LastSheet = 6,
    NameRef = 7,
    ExternalBook = 8,
    ExternalFirstSheet = 9,
    ExternalLastSheet = 10,
    A1Ref = 11,
};

/// A labelled span; `item_index` is meaningful for Item, `bracketed` for
/// Column, RangeStart and RangeEnd.
struct SourcePart {
    Span span;
    SourcePartKind kind = SourcePartKind::NameRef;
    std::uint16_t item_index = 0;
    bool bracketed = false;
    friend constexpr bool operator==(const SourcePart&, const SourcePart&) = default;
};

enum class StructuredItem : std::uint8_t { All = 0, Data = 1, Headers = 2, Totals = 3, ThisRow = 4 };

struct StructuredColumnsSingle {
    std::string name;
    friend bool operator==(const StructuredColumnsSingle&, const StructuredColumnsSingle&) = default;
};
struct StructuredColumnsRange {
    std::string first;
    std::string last;
    friend bool operator==(const StructuredColumnsRange&, const StructuredColumnsRange&) = default;
};
using StructuredColumns = std::variant<StructuredColumnsSingle, StructuredColumnsRange>;

struct StructuredReference {
    std::optional<std::string> table_name;
    ArenaList<StructuredItem> items;
    std::optional<StructuredColumns> columns;
    /// Segments in the order recognised; offsets into the bracket token text
    /// (the parser's node parts carry them moved to formula offsets).
    ArenaList<SourcePart> segments;
    friend bool operator==(const StructuredReference&, const StructuredReference&) = default;
};

struct ExternalNameTarget {
    std::string name;
    friend bool operator==(const ExternalNameTarget&, const ExternalNameTarget&) = default;
};
using ExternalTarget = std::variant<A1Reference, ExternalNameTarget, StructuredReference>;

struct ExternalReference {
    ExternalTarget target;
    std::string book;
    std::optional<std::string> sheet;
    std::optional<std::string> last_sheet;
    bool sheet_quoted = false;
    bool prefix_quoted = false;
    friend bool operator==(const ExternalReference&, const ExternalReference&) = default;
};

} // namespace brindlex::calculation
