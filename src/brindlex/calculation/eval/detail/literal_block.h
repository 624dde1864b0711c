// The typed block of one stored column, as the cell reads keep it: shared
// with the walks that test a block's numbers in place, by every thread of a
// run and by later runs while the column keeps its revision (kept_column.h).
// A block never changes once built.
#pragma once

#include "brindlex/calculation/runtime/runtime_value.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindlex::calculation {

/// One column of stored cells in flat arrays, from its first to its last
/// stored row: per row a tag and an 8-byte slot, the values as the store
/// gives them. A text's slot holds a reference to the store's characters, so
/// a block costs nine bytes a row whatever its cells hold.
struct LiteralBlock {
    /// Blank stands for a stored blank (one with a format): it reads as
    /// blank, as an empty row does, yet it is a literal of the store.
    enum class Tag : std::uint8_t { Empty, Formula, Blank, Text, Logical, Error, Number };

    /// The payload beside a row's tag.
    union Slot {
        double number;
        void* text; ///< a SharedText's characters, one reference held by the block
        bool logical;
        FormulaError error;
    };
    static_assert(sizeof(Slot) == sizeof(double));

    LiteralBlock() = default;
    LiteralBlock(const LiteralBlock&) = delete;
    LiteralBlock& operator=(const LiteralBlock&) = delete;
    ~LiteralBlock()
    {
        for (std::size_t at = 0; at < tags.size(); ++at)
            if (tags[at] == Tag::Text)
                SharedText::release_raw(slots[at].text);
    }

    std::uint32_t first_row = 1;
    /// Unique in the process, so a rebuilt column remembers nothing and every
    /// thread that reads the block names it alike.
    std::uint64_t id = 0;
    bool has_formula = false;
    std::vector<Tag> tags;
    std::vector<Slot> slots; ///< one per row, beside its tag

    [[nodiscard]] std::size_t rows() const { return tags.size(); }

    /// Makes every row empty; only a new block is sized.
    void size_rows(std::size_t rows)
    {
        assert(tags.empty() && "a block is sized once");
        tags.assign(rows, Tag::Empty);
        slots.assign(rows, Slot{0.0});
    }

    void set_formula(std::size_t at)
    {
        assert(tags[at] == Tag::Empty && "a row is typed once");
        tags[at] = Tag::Formula;
        has_formula = true;
    }

    void set_number(std::size_t at, double number)
    {
        assert(tags[at] == Tag::Empty && "a row is typed once");
        tags[at] = Tag::Number;
        slots[at].number = number;
    }

    /// Keeps the stored value's reading at the row.
    void set_literal(std::size_t at, const RuntimeValue& value)
    {
        assert(tags[at] == Tag::Empty && "a row is typed once");
        switch (value.kind()) {
        case ValueKind::Blank: tags[at] = Tag::Blank; return;
        case ValueKind::Number: set_number(at, value.as_number()); return;
        case ValueKind::Text: {
            SharedText text = value.shared_text();
            tags[at] = Tag::Text;
            slots[at].text = text.into_raw();
            return;
        }
        case ValueKind::Boolean:
            tags[at] = Tag::Logical;
            slots[at].logical = value.as_boolean();
            return;
        case ValueKind::Error:
            tags[at] = Tag::Error;
            slots[at].error = value.as_error();
            return;
        }
    }

    /// The literal at the row (blank for an empty or a formula row).
    [[nodiscard]] RuntimeValue literal(std::size_t at) const
    {
        switch (tags[at]) {
        case Tag::Empty:
        case Tag::Formula:
        case Tag::Blank: return RuntimeValue::blank();
        case Tag::Text: {
            SharedText::retain_raw(slots[at].text);
            return RuntimeValue::text(SharedText::from_raw(slots[at].text));
        }
        case Tag::Logical: return RuntimeValue::boolean(slots[at].logical);
        case Tag::Error: return RuntimeValue::error(slots[at].error);
        case Tag::Number: return RuntimeValue::number(slots[at].number);
        }
        return RuntimeValue::blank();
    }
};

} // namespace brindlex::calculation
