// Where a streaming part rewrite hands its output when a later rewrite of the
// same part runs in the same stream.
#pragma once

#include "brindlex/xlsx/package/copied_rows.h"
#include "brindlex/xlsx/package/xml_tokenizer.h"
#include "brindlex/xlsx/write/archive/part_output_stream.h"
#include "brindlex/xlsx/write/write_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex::xlsx::detail {

// Source bytes a pass copies without tokenizing them: whole elements, between
// two events of the part, that no rewrite of the pass acts on.
struct SplicedRange {
    // What the check of the output needs of a run of whole rows, or of a
    // run of cells of one row (`run`).
    struct Rows {
        RowRun run;
        std::uint64_t cells = 0;                    // cell elements, blank ones included
        std::uint32_t first_cell_row = UINT32_MAX;  // of the first cell element
        bool formulas = false;                      // a cell holds a formula element
        friend bool operator==(const Rows&, const Rows&) = default;
    };
    std::size_t begin = 0;
    std::size_t end = 0;
    // Set on a run of whole rows or of cells, when every row of the
    // sheetData is numbered and follows the one before.
    std::optional<Rows> rows;
    friend bool operator==(const SplicedRange&, const SplicedRange&) = default;
};
static_assert(sizeof(SplicedRange) <= 56, "a splice plan holds one per untouched run of a part");

class PassForward {
public:
    /// An event the earlier pass copied as it came.
    virtual void event(const XmlEvent& event) = 0;
    /// Text the earlier pass wrote itself, whole elements or start tags.
    virtual void text(std::string_view written) = 0;
    /// Source bytes the earlier pass copied without reading them: whole
    /// elements no rewrite acts on. A pass that must see their events reads
    /// them as written text.
    virtual void spliced(std::string_view bytes) { text(bytes); }

protected:
    ~PassForward() = default;
};

/// A rewrite run behind an earlier one in the same stream: it is fed the
/// earlier rewrite's output event by event and then handed that output whole,
/// and gives what it gives when run alone over that output, failures included
/// (an earlier rewrite's failures come first).
class ForwardedPatch : public PassForward {
public:
    virtual ~ForwardedPatch() = default;
    [[nodiscard]] virtual std::expected<std::string, XlsxWriteError> finish(std::string_view written) = 0;
    /// The last rewrite of a stream, which writes the part's final output,
    /// hands that output to `stream` as it is written. One that may change
    /// what it has written hands nothing, and the part is deflated whole.
    virtual void stream_output(PartOutputStream* stream) { (void)stream; }
    /// Whether finish reads the bytes of the earlier rewrite's output, not
    /// only its length: one that does not lets that output go as it is fed.
    [[nodiscard]] virtual bool reads_written_output() const { return true; }
    /// finish, for one that does not read the earlier output's bytes, given
    /// only its length.
    [[nodiscard]] virtual std::expected<std::string, XlsxWriteError> finish_written(std::uint64_t written_size)
    {
        (void)written_size;
        return std::unexpected(make_write_error(XlsxWriteErrorKind::InvalidGeneratedXml));
    }
};

} // namespace brindlex::xlsx::detail
