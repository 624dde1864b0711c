// The packing of a slab of decimal slots, one layout for a run's decimals
// and the kept ones, so the kept decimals adopt a run's slabs as they lie.
#pragma once

#include "brindlex/calculation/eval/slot_tags.h"
#include "brindlex/calculation/syntax/decimal.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brindlex::calculation {

/// The decimal slots of one slab: a tag and a word each, and the whole
/// decimals the words of `Whole` slots name, kept as `Stored` (made from a
/// decimal and turned back into one). A run's slabs and the kept decimals'
/// are this one layout, so the kept ones adopt a run's words and tags as
/// they lie.
template <typename Stored>
struct DecimalSlabOf {
    std::vector<std::uint64_t> words;
    std::vector<DecimalTag> tags;
    std::vector<Stored> whole;

    [[nodiscard]] bool present(std::size_t at) const { return at < tags.size() && tags[at] != DecimalTag::Absent; }
    /// The decimal of a present slot.
    [[nodiscard]] Decimal read(std::size_t at) const
    {
        return tags[at] == DecimalTag::Whole ? Decimal(whole[static_cast<std::size_t>(words[at])])
                                             : unpacked_decimal(words[at]);
    }
    [[nodiscard]] std::optional<Decimal> find(std::size_t at) const
    {
        return present(at) ? std::optional<Decimal>(read(at)) : std::nullopt;
    }
    /// Writes the slot, the slab grown to it; gives whether it was absent.
    bool write(std::size_t at, const Decimal& value)
    {
        if (at >= tags.size()) {
            tags.resize(at + 1, DecimalTag::Absent);
            words.resize(at + 1, 0);
        }
        return write_within(at, value);
    }
    /// write for a slot the slab already holds (a run's slabs are laid out
    /// whole before their first write), with no growth to check.
    bool write_within(std::size_t at, const Decimal& value)
    {
        assert(at < tags.size() && "decimal slot beyond its slab");
        const bool was_absent = tags[at] == DecimalTag::Absent;
        if (std::optional<std::uint64_t> word = packed_decimal(value)) {
            tags[at] = DecimalTag::Packed;
            words[at] = *word;
        } else if (tags[at] == DecimalTag::Whole) {
            whole[static_cast<std::size_t>(words[at])] = Stored(value);
        } else {
            // A whole decimal a packed one was written over stays until the
            // slab is copied; such decimals are rare beside packed ones.
            tags[at] = DecimalTag::Whole;
            words[at] = whole.size();
            whole.push_back(Stored(value));
        }
        return was_absent;
    }
    /// Clears the slot; gives whether it held a decimal.
    bool erase(std::size_t at)
    {
        if (!present(at))
            return false;
        tags[at] = DecimalTag::Absent;
        words[at] = 0;
        return true;
    }
};

} // namespace brindlex::calculation
