// Groups of equal keys, their display order and the subtotal and grand total
// rows of GROUPBY and PIVOTBY. Groups are found by hashing key rows, so
// grouping is linear in key cells; orders are stable merge sorts.
#include "brindlex/calculation/functions/support/grouping_kernel.h"

#include "brindlex/common/ascii.h"
#include "brindlex/common/common.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <random>

namespace brindlex::calculation {

namespace {

// Row positions are 32-bit (RowList): a longer list of rows or groups cannot be indexed.
constexpr std::uint64_t max_row_list_size = 0xFFFFFFFFull;

// A count of exactly 0xFFFFFFFF passes and one more is #NUM!, so the 32-bit loop counters and
// positions used with these lists cannot wrap.
[[nodiscard]] FormulaError within_row_list_size(std::uint64_t size)
{
    return size > max_row_list_size ? FormulaError::Num : FormulaError::NoError;
}

// An overflow gives no value instead of a wrapped product. The cost formulas below turn that into
// #NUM! before charging, since a wrapped cost would look small and slip under the limit.
[[nodiscard]] std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

[[nodiscard]] std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

// ceil(log2 m), 0 below 2.
[[nodiscard]] std::uint64_t ceil_log2(std::uint64_t m)
{
    // The bit width of m - 1 rounds up to the next power of two: m = 8 gives bit_width(7) = 3, m =
    // 9 gives bit_width(8) = 4. This is the number of merge passes used in the cost formulas.
    return m < 2 ? 0 : static_cast<std::uint64_t>(std::bit_width(m - 1));
}

// The key characters as grouping compares them: each lower-cased with the
// full mapping; an invalid byte stands for itself, outside the code points.
template <class Sink>
void for_each_lowered_unit(std::string_view text, Sink&& sink)
{
    // One past the last code point, 0x10FFFF. An invalid byte 0xE9 becomes 0x1100E9, which no
    // lowered character can equal.
    constexpr char32_t invalid_byte_base = 0x110000;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            sink(static_cast<char32_t>(to_ascii_lower(static_cast<char>(byte)))); // below 0x80: never negative
            ++offset;
            continue;
        }
        const Utf8Step step = decode_utf8(text, offset);
        // Only one byte is skipped, so decoding resumes at the very next byte and a valid
        // character after a broken one is still read as such.
        if (!step.valid) {
            sink(invalid_byte_base + byte);
            ++offset;
            continue;
        }
        // One character may lower to several, so the sink can be called more than once for a
        // single decoded step.
        char32_t mapped[3];
        const std::size_t count = lowercase_mapping(step.code_point, mapped);
        for (std::size_t i = 0; i < count; ++i)
            sink(mapped[i]);
        offset += step.length;
    }
}

[[nodiscard]] bool is_ascii(std::string_view text)
{
    for (char byte : text)
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    return true;
}

// Must agree with hash_key_value: two texts equal here have to produce the same hash words, or one
// group would split in two. Both walk the text through for_each_lowered_unit, and the two
// shortcuts give the same answer without building strings.
[[nodiscard]] bool texts_equal_lowered(std::string_view left, std::string_view right)
{
    if (left == right)
        return true;
    // Both sides have to be ASCII for this shortcut, because a character outside ASCII can lower
    // to an ASCII letter: the Kelvin sign U+212A lowers to k and then equals a plain K.
    if (is_ascii(left) && is_ascii(right))
        return equals_ignoring_ascii_case(left, right);
    // Rare: texts that differ in bytes, one of them outside ASCII.
    std::u32string a;
    std::u32string b;
    for_each_lowered_unit(left, [&](char32_t unit) { a.push_back(unit); });
    for_each_lowered_unit(right, [&](char32_t unit) { b.push_back(unit); });
    return a == b;
}

// SipHash-1-3 over 64-bit words, keyed once per process at random so that
// chosen key texts cannot make the maps degrade.
class KeyHasher {
public:
    // The four SipHash starting constants mixed with the two key words. Hashers of one process
    // start from the same state, so equal keys hash alike wherever they are hashed.
    KeyHasher()
    {
        const auto& key = process_key();
        m_v0 = 0x736f6d6570736575ull ^ key[0];
        m_v1 = 0x646f72616e646f6dull ^ key[1];
        m_v2 = 0x6c7967656e657261ull ^ key[0];
        m_v3 = 0x7465646279746573ull ^ key[1];
    }

    // One round for each word, the 1 of SipHash-1-3. The word goes into m_v3 before the round and
    // into m_v0 after it; both steps belong to the algorithm.
    void add(std::uint64_t word)
    {
        m_v3 ^= word;
        round();
        m_v0 ^= word;
        ++m_words;
    }

    // Closes the hash with the input length and three rounds, the 3 of SipHash-1-3. It changes the
    // state, so it is called once, after the last add.
    [[nodiscard]] std::uint64_t finish()
    {
        // SipHash puts the byte count, modulo 256, in the top byte of the last word: three words
        // are 24 bytes, giving 0x18 there. The other bytes stay zero because the input comes in
        // whole words.
        const std::uint64_t last = (m_words * 8) << 56;
        m_v3 ^= last;
        round();
        m_v0 ^= last;
        m_v2 ^= 0xff;
        round();
        round();
        round();
        return m_v0 ^ m_v1 ^ m_v2 ^ m_v3;
    }

private:
    static const std::array<std::uint64_t, 2>& process_key()
    {
        // A function-local static is initialised once, even when several threads arrive together.
        // Hashes differ between runs of the program, so they must not be stored or used to order
        // results.
        static const std::array<std::uint64_t, 2> key = [] {
            std::random_device device;
            // The random device yields 32 bits at a time; two draws fill the high and low halves
            // of one word.
            const auto word = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
            return std::array<std::uint64_t, 2>{word(), word()};
        }();
        return key;
    }

    // The standard SipHash round. The rotation counts and the order of the additions are part of
    // the algorithm and are not tuned here.
    void round()
    {
        m_v0 += m_v1;
        m_v1 = std::rotl(m_v1, 13);
        m_v1 ^= m_v0;
        m_v0 = std::rotl(m_v0, 32);
        m_v2 += m_v3;
        m_v3 = std::rotl(m_v3, 16);
        m_v3 ^= m_v2;
        m_v0 += m_v3;
        m_v3 = std::rotl(m_v3, 21);
        m_v3 ^= m_v0;
        m_v2 += m_v1;
        m_v1 = std::rotl(m_v1, 17);
        m_v1 ^= m_v2;
        m_v2 = std::rotl(m_v2, 32);
    }

    std::uint64_t m_v0 = 0;
    std::uint64_t m_v1 = 0;
    std::uint64_t m_v2 = 0;
    std::uint64_t m_v3 = 0;
    std::uint64_t m_words = 0;
};

// Shared by hashing and equality so that the two cannot disagree. Comparing bits rather than
// doubles also lets a NaN match a NaN of the same bits, which lets such keys form a group; with ==
// each NaN row would stand alone.
[[nodiscard]] std::uint64_t normalized_number_bits(double number)
{
    return number == 0 ? 0 : std::bit_cast<std::uint64_t>(number); // -0 as +0; NaN payloads kept
}

// Feeds one key value to the hasher. Values that key_values_equal calls equal must add the same
// words here, so a change to one needs the matching change to the other.
void hash_key_value(KeyHasher& hasher, const RuntimeValue& value)
{
    // The kind goes first: the number 0, FALSE and other kinds could otherwise add the same
    // payload word and collide although they are different keys.
    hasher.add(static_cast<std::uint64_t>(value.kind()));
    switch (value.kind()) {
    case ValueKind::Blank: break;
    case ValueKind::Number: hasher.add(normalized_number_bits(value.as_number())); break;
    case ValueKind::Text: {
        // The lowered characters as UTF-8 bytes (an invalid byte as 0xFF and
        // itself), eight to a word: the same characters give the same words.
        std::uint64_t pending = 0;
        // Counts bytes, not characters, and also places the next byte: byte 0 goes to the lowest
        // eight bits. "Ab" lowers to 0x61, 0x62 and leaves pending = 0x6261 with length 2.
        std::uint64_t length = 0;
        const auto put = [&](std::uint8_t byte) {
            pending |= std::uint64_t{byte} << (8 * (length % 8));
            if (++length % 8 == 0) {
                hasher.add(pending);
                pending = 0;
            }
        };
        for_each_lowered_unit(value.as_text(), [&](char32_t unit) {
            if (unit < 0x80) {
                put(static_cast<std::uint8_t>(unit));
            } else if (unit >= 0x110000) {
                // 0xFF does not occur in UTF-8, so this pair cannot be mistaken for the bytes of a
                // real character.
                put(0xFF);
                put(static_cast<std::uint8_t>(unit - 0x110000));
            } else {
                // Standard UTF-8 encoding by size of the code point. U+00E9 is below 0x800: the
                // lead byte is 0xC0 | 3 = 0xC3 and the last byte 0x80 | 0x29 = 0xA9.
                if (unit < 0x800) {
                    put(static_cast<std::uint8_t>(0xC0 | (unit >> 6)));
                } else {
                    if (unit < 0x10000) {
                        put(static_cast<std::uint8_t>(0xE0 | (unit >> 12)));
                    } else {
                        put(static_cast<std::uint8_t>(0xF0 | (unit >> 18)));
                        put(static_cast<std::uint8_t>(0x80 | ((unit >> 12) & 0x3F)));
                    }
                    put(static_cast<std::uint8_t>(0x80 | ((unit >> 6) & 0x3F)));
                }
                put(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
            }
        });
        // The unfinished word, zero when the length is a multiple of eight. The length after it
        // tells apart texts that differ only by trailing zero bytes, which the padding would hide.
        hasher.add(pending);
        hasher.add(length);
        break;
    }
    case ValueKind::Boolean: hasher.add(value.as_boolean() ? 1 : 0); break;
    case ValueKind::Error: hasher.add(static_cast<std::uint64_t>(value.as_error())); break;
    }
}

// The view points into `values` and owns nothing, so the vector must outlive it and keep its
// buffer. `length` may not exceed the vector's size.
[[nodiscard]] KeyRowView key_prefix(const std::vector<RuntimeValue>& values, std::size_t length)
{
    return {values.data(), length};
}

// Values lie row by row: row 2 of a three-column array starts at index 6. The row is widened first
// so the product is not cut to 32 bits. The view borrows from the array, which must outlive it.
[[nodiscard]] KeyRowView array_row_prefix(const RuntimeArray& array, std::uint32_t row, std::size_t length)
{
    return {array.values.data() + std::size_t{row} * array.columns, length};
}

// Sorts a row list ascending with the stable cancellable merge sort.
[[nodiscard]] FormulaError sort_rows_ascending(const EvaluationContext& context, const EvaluationFrame& frame,
    RowList& rows)
{
    // Charged before the choice of method, so the cost depends on the number of rows alone: five
    // rows cost 5 * 3 = 15, and a list of one or none costs 0.
    const std::optional<std::uint64_t> cost = checked_mul(rows.size(), ceil_log2(rows.size()));
    if (!cost)
        return FormulaError::Num;
    if (const FormulaError charged = charge_grouping(context, frame, *cost); charged != FormulaError::NoError)
        return charged;
    if (rows.size() < 2)
        return FormulaError::NoError;
    // The rows of distinct groups never repeat; when they are dense (the grand
    // total of a large input) marking them in a table is a linear sort.
    const std::uint32_t highest = *std::max_element(rows.begin(), rows.end());
    // Sparse rows go to the merge sort, because the table would be mostly empty. With 100 rows a
    // highest row of 399 gives 99 and uses the table; 400 gives 100 and is sorted. The table thus
    // stays within about four bits a row.
    if (highest / 4 >= rows.size())
        return sort_index_order(rows, frame.cancellation);
    std::vector<bool> present(std::size_t{highest} + 1, false);
    for (const std::uint32_t row : rows) {
        if (frame.is_cancelled())
            return grouping_cancelled();
        // The table depends on this: a repeated row would be marked once and written back once, so
        // the end of the list would keep stale entries.
        assert(!present[row] && "a row belongs to one group only");
        present[row] = true;
    }
    std::size_t out = 0;
    for (std::uint32_t row = 0; row <= highest; ++row) {
        if (!present[row])
            continue;
        if (frame.is_cancelled())
            return grouping_cancelled();
        // Writes over the input list. Marked rows are as many as the list holds, so `out` ends
        // exactly at its size.
        rows[out++] = row;
    }
    return FormulaError::NoError;
}

} // namespace

// The length is hashed first because prefixes of different lengths share one map, and (East) must
// be a different key from (East, blank).
std::size_t KeyRowHash::operator()(const KeyRowView& row) const noexcept
{
    KeyHasher hasher;
    hasher.add(row.length);
    for (std::size_t i = 0; i < row.length; ++i)
        hash_key_value(hasher, row.values[i]);
    return static_cast<std::size_t>(hasher.finish());
}

// The partner of KeyRowHash in the maps. Rows of different lengths are unequal even when the
// shorter is a prefix of the longer, which keeps the levels of a hierarchy apart.
bool KeyRowEqual::operator()(const KeyRowView& left, const KeyRowView& right) const noexcept
{
    if (left.length != right.length)
        return false;
    for (std::size_t i = 0; i < left.length; ++i)
        if (!key_values_equal(left.values[i], right.values[i]))
            return false;
    return true;
}

// Kinds must match first, so the number 1, the text "1" and TRUE are three groups. Texts ignore
// case, blanks equal each other, and errors are equal when they are the same error.
bool key_values_equal(const RuntimeValue& left, const RuntimeValue& right) noexcept
{
    if (left.kind() != right.kind())
        return false;
    switch (left.kind()) {
    case ValueKind::Blank: return true;
    case ValueKind::Number: return normalized_number_bits(left.as_number()) == normalized_number_bits(right.as_number());
    case ValueKind::Text: return texts_equal_lowered(left.as_text(), right.as_text());
    case ValueKind::Boolean: return left.as_boolean() == right.as_boolean();
    case ValueKind::Error: return left.as_error() == right.as_error();
    }
    return false;
}

// Gives a value in the form in which equality sees it: -0 becomes 0 and text is lower-cased.
// Blanks, logicals and errors have a single form and come back as they are.
RuntimeValue normalized_key_value(const RuntimeValue& value)
{
    switch (value.kind()) {
    case ValueKind::Number: return RuntimeValue::number(value.as_number() == 0 ? 0.0 : value.as_number());
    case ValueKind::Text: return RuntimeValue::text(to_lowercase_string(value.as_text()));
    case ValueKind::Blank:
    case ValueKind::Boolean:
    case ValueKind::Error: break;
    }
    return value;
}

// Callers charge the whole cost before a loop starts, so a formula over its iteration limit fails
// before doing the work. `frame.counters` must not be null.
FormulaError charge_grouping(const EvaluationContext& context, const EvaluationFrame& frame, std::uint64_t work)
{
    return charge_function_iterations(context.limits(), *frame.counters, work);
}

bool values_have_headers(HeaderMode mode, const RuntimeArray& values)
{
    switch (mode) {
    case HeaderMode::Guess:
        // The guess reads the first column alone: a text above a number, such as "Sales" over 120,
        // is a header. A single row cannot show this pattern and counts as data.
        return values.rows > 1 && values.columns > 0 && values.at(0, 0).is_text() && values.at(1, 0).is_number();
    case HeaderMode::SkipHeaders:
    case HeaderMode::ShowHeaders: return true;
    case HeaderMode::NoHeaders:
    case HeaderMode::GenerateHeaders: return false;
    }
    return false;
}

std::expected<RowList, FormulaError> select_data_rows(const EvaluationContext& context, const EvaluationFrame& frame,
    std::uint32_t row_count, std::uint32_t first_row, const std::optional<std::vector<bool>>& filter)
{
    // The charge covers the rows of the whole array, including those before `first_row` and those
    // the filter drops.
    BX_GROUPING_CHECK(charge_grouping(context, frame, row_count));
    RowList rows;
    // Guards the unsigned subtraction, which would wrap to a huge reservation when the header row
    // is past the end. The result is then an empty list.
    if (first_row < row_count)
        rows.reserve(row_count - first_row);
    for (std::uint32_t row = first_row; row < row_count; ++row) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        // The filter is indexed by the row's position in the whole array, not from `first_row`, so
        // it needs an entry for each row up to `row_count`. The rows come out in ascending order.
        if (!filter || (*filter)[row])
            rows.push_back(row);
    }
    return rows;
}

// Groups appear in the order of their first row, and the rows of a group keep the order of
// `data_rows`. Keys A, B, a in rows 0 to 2 give A with rows 0 and 2, then B with row 1.
std::expected<std::vector<GroupingRow>, FormulaError> build_groups(const EvaluationContext& context,
    const EvaluationFrame& frame, const EvaluatedArray& keys, std::span<const std::uint32_t> data_rows)
{
    const RuntimeArray& array = keys.array;
    const std::uint32_t k = array.columns;
    const std::optional<std::uint64_t> cost = checked_mul(data_rows.size(), k);
    if (!cost)
        return std::unexpected(FormulaError::Num);
    BX_GROUPING_CHECK(charge_grouping(context, frame, *cost));
    std::vector<GroupingRow> groups;
    // Maps a key to its index in `groups`, not to a pointer, because growing the vector moves its
    // elements. The keys are views into the argument's array, which stays unchanged during this
    // call.
    KeyRowMap<std::uint32_t> positions;
    for (const std::uint32_t row : data_rows) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        // Hashing the row reads k key cells; polling once for each keeps cancellation in step with
        // the charged rows times columns.
        for (std::uint32_t column = 0; column < k; ++column)
            BX_GROUPING_CHECK(poll_grouping(frame));
        // The group count before insertion is the index the new group will get. If the key is
        // already known the map stays as it is and `found` names the existing group.
        const auto [found, inserted] =
            positions.try_emplace(array_row_prefix(array, row, k), static_cast<std::uint32_t>(groups.size()));
        if (!inserted) {
            groups[found->second].rows.push_back(row);
            continue;
        }
        GroupingRow& group = groups.emplace_back();
        group.key_values.reserve(k);
        group.key_exact.reserve(k);
        for (std::uint32_t column = 0; column < k; ++column) {
            const std::size_t index = std::size_t{row} * k + column;
            // The values are kept as the first row spells them, not lower-cased, so a group of
            // "East" and "EAST" shows whichever came first. The exact decimals are taken from the
            // same cells.
            group.key_values.push_back(array.values[index]);
            group.key_exact.push_back(keys.exact_at(index));
        }
        group.rows.push_back(row);
    }
    return groups;
}

// Files each row under its leading keys of length 1 to k - 1; the full key is left out. With keys
// (East, Ann, Pen) a row is listed under (East) and (East, Ann). The map holds views into `keys`,
// so that array must outlive the result.
std::expected<KeyRowMap<RowList>, FormulaError> build_prefix_row_index(const EvaluationContext& context,
    const EvaluationFrame& frame, const EvaluatedArray& keys, std::span<const std::uint32_t> data_rows)
{
    // The column count is unsigned, so zero columns are handled apart to keep the subtraction from
    // wrapping.
    const std::uint64_t levels = keys.array.columns == 0 ? 0 : keys.array.columns - 1;
    const std::optional<std::uint64_t> triangle = checked_mul(levels, levels + 1);
    // The prefixes of one row hold 1 + 2 + ... + levels key cells: three levels are 3 * 4 / 2 = 6.
    // One of two neighbouring numbers is even, so the halving is exact.
    const std::optional<std::uint64_t> cost = triangle ? checked_mul(data_rows.size(), *triangle / 2) : std::nullopt;
    if (!cost)
        return std::unexpected(FormulaError::Num);
    BX_GROUPING_CHECK(charge_grouping(context, frame, *cost));
    KeyRowMap<RowList> index;
    for (const std::uint32_t row : data_rows) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        for (std::uint64_t p = 1; p <= levels; ++p) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            index[array_row_prefix(keys.array, row, p)].push_back(row);
        }
    }
    return index;
}

FormulaError charge_array_and_find_error(const EvaluationContext& context, const EvaluationFrame& frame,
    const RuntimeArray& array)
{
    // Widening one factor to 64 bits is enough: the product of two 32-bit counts then fits without
    // a check.
    if (const FormulaError charged = charge_grouping(context, frame, std::uint64_t{array.rows} * array.columns);
        charged != FormulaError::NoError)
        return charged;
    for (const RuntimeValue& value : array.values) {
        if (frame.is_cancelled())
            return grouping_cancelled();
        // Stops at the first fatal error in row order. Other error values pass and remain ordinary
        // values of the array.
        if (is_fatal_error_value(value))
            return value.as_error();
    }
    return FormulaError::NoError;
}

// Ordering ------------------------------------------------------------------

namespace {

// Blanks come last in both directions; otherwise the sort order of values.
[[nodiscard]] Ordering compare_grouping_position(const RuntimeValue& x, const RuntimeValue& y,
    SortDirection direction)
{
    // Decided before the direction is looked at; reversing this result too would bring blanks to
    // the front of a descending sort.
    if (x.is_blank() || y.is_blank()) {
        if (x.is_blank() && y.is_blank())
            return Ordering::Equal;
        return x.is_blank() ? Ordering::Greater : Ordering::Less;
    }
    const Ordering order = compare_sort_values(x, y);
    // Negation swaps Less and Greater and keeps Equal, which relies on their underlying values
    // being opposite numbers around zero.
    if (direction == SortDirection::Descending)
        return static_cast<Ordering>(-static_cast<std::int8_t>(order));
    return order;
}

using OrderResult = std::expected<Ordering, FormulaError>;

// Compares column by column from the outermost key, so the first difference decides. A row that is
// a prefix of the other comes first.
[[nodiscard]] OrderResult compare_keys_ascending(const EvaluationFrame& frame, const GroupingRow& a,
    const GroupingRow& b)
{
    const std::size_t shorter = std::min(a.key_values.size(), b.key_values.size());
    for (std::size_t c = 0; c < shorter; ++c) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        const Ordering order = compare_grouping_position(a.key_values[c], b.key_values[c], SortDirection::Ascending);
        if (order != Ordering::Equal)
            return order;
    }
    if (a.key_values.size() == b.key_values.size())
        return Ordering::Equal;
    return a.key_values.size() < b.key_values.size() ? Ordering::Less : Ordering::Greater;
}

// The sort keys over aggregated values only (a key column is #VALUE!).
[[nodiscard]] OrderResult compare_aggregates(const EvaluationFrame& frame, const std::vector<RuntimeValue>& a,
    const std::vector<RuntimeValue>& b, std::span<const GroupSortKey> keys, std::size_t k)
{
    for (const GroupSortKey& key : keys) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        // Sort columns number the key columns first and the aggregated values after them: with k =
        // 2, column 1 is a key and is refused here, while column 3 is the aggregate at index 1.
        if (key.column < k)
            return std::unexpected(FormulaError::Value);
        const std::uint64_t j = key.column - k;
        if (j >= a.size() || j >= b.size())
            return std::unexpected(FormulaError::Value);
        const Ordering order = compare_grouping_position(a[j], b[j], key.direction);
        if (order != Ordering::Equal)
            return order;
    }
    return Ordering::Equal;
}

} // namespace

// The comparison behind sort_groups. Without sort keys the group keys decide; with `directions`
// the key columns decide, each in its own direction; a flat sort follows the sort keys in order;
// and a hierarchy sorted by values compares whole blocks. A failure inside is handed to the sort
// as an error.
OrderResult compare_groups(const EvaluationFrame& frame, const GroupingRow& a, const GroupingRow& b,
    std::span<const GroupSortKey> keys, FieldRelationship relationship, const std::vector<bool>* directions)
{
    const std::size_t k = a.key_values.size();
    if (keys.empty())
        return compare_keys_ascending(frame, a, b);
    // Columns are compared from the outermost inwards, whatever order the sort keys named them in;
    // the keys contribute their directions alone. This keeps the groups of one outer key next to
    // each other, as subtotals need.
    if (directions != nullptr) {
        const std::size_t shortest = std::min({a.key_values.size(), b.key_values.size(), directions->size()});
        for (std::size_t c = 0; c < shortest; ++c) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            const Ordering order = compare_grouping_position(a.key_values[c], b.key_values[c],
                (*directions)[c] ? SortDirection::Descending : SortDirection::Ascending);
            if (order != Ordering::Equal)
                return order;
        }
        return Ordering::Equal;
    }
    // Missing ancestor values mean there is no outer block to compare. aggregate_groups_for_sort
    // leaves them empty for a single key column, where a hierarchy sorts just as a flat list does.
    if (relationship == FieldRelationship::Flat || a.ancestor_values.empty()) {
        for (const GroupSortKey& key : keys) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            Ordering order = Ordering::Equal;
            if (key.column < k) {
                // The left row has k key values by definition of k, so the right row is the one
                // that needs the check.
                if (key.column >= b.key_values.size())
                    return std::unexpected(FormulaError::Value);
                order = compare_grouping_position(a.key_values[key.column], b.key_values[key.column], key.direction);
            } else {
                const std::uint64_t j = key.column - k;
                if (j >= a.sort_values.size() || j >= b.sort_values.size())
                    return std::unexpected(FormulaError::Value);
                order = compare_grouping_position(a.sort_values[j], b.sort_values[j], key.direction);
            }
            if (order != Ordering::Equal)
                return order;
        }
        // Groups that tie on the requested sort keys fall back to their own keys in ascending
        // order, so the outcome does not depend on the input order.
        return compare_keys_ascending(frame, a, b);
    }
    // A hierarchy sorted by values: the first differing key column names the
    // level at which the two groups part, and the blocks of that level decide.
    const std::size_t shorter = std::min(a.key_values.size(), b.key_values.size());
    std::size_t differing = shorter;
    for (std::size_t c = 0; c < shorter; ++c) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        if (compare_grouping_position(a.key_values[c], b.key_values[c], SortDirection::Ascending) != Ordering::Equal) {
            differing = c;
            break;
        }
    }
    if (differing == shorter)
        return Ordering::Equal;
    Ordering order = Ordering::Equal;
    // Groups that part at the last key column are siblings in one block, so their own aggregates
    // decide. Otherwise ancestor_values[differing] holds the totals of the block with differing +
    // 1 leading keys. For (East, Ann, Pen) and (West, Bob, Ink) that is index 0, the totals of
    // East and West.
    if (differing + 1 == k) {
        order = BX_TRY(compare_aggregates(frame, a.sort_values, b.sort_values, keys, k));
    } else {
        if (differing >= a.ancestor_values.size() || differing >= b.ancestor_values.size()) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            return std::unexpected(FormulaError::Value);
        }
        order = BX_TRY(compare_aggregates(frame, *a.ancestor_values[differing], *b.ancestor_values[differing], keys, k));
    }
    if (order != Ordering::Equal)
        return order;
    // Two blocks with equal totals are ordered by the key that separates them. Returning Equal
    // instead could mix the groups of both blocks, and groups sharing a prefix would no longer be
    // adjacent.
    return compare_grouping_position(a.key_values[differing], b.key_values[differing], SortDirection::Ascending);
}

// Sorts positions and then moves the groups into place once. For a sort by aggregated values,
// aggregate_groups_for_sort has to fill the groups first; otherwise the comparison finds no value
// and fails with #VALUE!.
FormulaError sort_groups(const EvaluationContext& context, const EvaluationFrame& frame,
    std::vector<GroupingRow>& groups, std::span<const GroupSortKey> keys, FieldRelationship relationship)
{
    const std::uint64_t n = groups.size();
    if (const FormulaError too_many = within_row_list_size(n); too_many != FormulaError::NoError)
        return too_many;
    const std::uint64_t k = groups.empty() ? 0 : groups.front().key_values.size();
    const std::uint64_t s = keys.size();
    const std::optional<std::uint64_t> per_step = checked_add(std::max<std::uint64_t>(k, 1), s);
    // The cost is n * ceil(log2 n) * (max(k, 1) + s) for the comparisons, plus 3n + k + s for the
    // linear passes. Eight groups with two keys and one sort key cost 8 * 3 * 3 + 24 + 3 = 99.
    std::optional<std::uint64_t> cost = per_step ? checked_mul(n, ceil_log2(n)) : std::nullopt;
    cost = cost ? checked_mul(*cost, *per_step) : std::nullopt;
    const std::optional<std::uint64_t> three_n = checked_mul(3, n);
    cost = cost && three_n ? checked_add(*cost, *three_n) : std::nullopt;
    cost = cost ? checked_add(*cost, k) : std::nullopt;
    cost = cost ? checked_add(*cost, s) : std::nullopt;
    if (!cost)
        return FormulaError::Num;
    if (const FormulaError charged = charge_grouping(context, frame, *cost); charged != FormulaError::NoError)
        return charged;

    std::optional<std::vector<bool>> directions;
    // True for an empty key list as well; compare_groups then handles the missing sort keys before
    // it looks at the directions.
    const bool keys_only = std::all_of(keys.begin(), keys.end(), [&](const GroupSortKey& key) {
        return !groups.empty() && key.column < k;
    });
    if (relationship == FieldRelationship::Hierarchy && keys_only) {
        directions.emplace();
        for (std::uint64_t c = 0; c < k; ++c) {
            if (frame.is_cancelled())
                return grouping_cancelled();
            directions->push_back(false);
        }
        // Key columns not named stay ascending. If two sort keys name the same column, the later
        // one sets its direction.
        for (const GroupSortKey& key : keys) {
            if (frame.is_cancelled())
                return grouping_cancelled();
            (*directions)[key.column] = key.direction == SortDirection::Descending;
        }
    }
    RowList permutation;
    permutation.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (frame.is_cancelled())
            return grouping_cancelled();
        permutation.push_back(i);
    }
    const std::vector<bool>* directions_view = directions ? &*directions : nullptr;
    const FormulaError sorted = merge_sort_indices(permutation, frame.cancellation,
        [&](std::uint32_t p, std::uint32_t q) {
            return compare_groups(frame, groups[p], groups[q], keys, relationship, directions_view);
        });
    // Up to here the groups themselves are untouched, so a failed sort leaves the list as it was.
    if (sorted != FormulaError::NoError)
        return sorted;
    std::vector<GroupingRow> ordered;
    ordered.reserve(n);
    // Groups are moved out one by one, so after a cancellation in this loop the list holds emptied
    // entries and the caller must drop it.
    for (const std::uint32_t position : permutation) {
        if (frame.is_cancelled())
            return grouping_cancelled();
        assert(position < n && "a sorted permutation holds every group once");
        ordered.push_back(std::move(groups[position]));
    }
    groups = std::move(ordered);
    return FormulaError::NoError;
}

// Totals --------------------------------------------------------------------

namespace {

using PrefixRowMap = KeyRowMap<RowList>;

// Collects the source rows of each key prefix of length 1 to `levels` by joining the rows of the
// groups below it. The keys are views into the groups' key vectors, which must stay alive and
// unchanged while the map is in use.
[[nodiscard]] std::expected<PrefixRowMap, FormulaError> build_prefix_row_map(const EvaluationContext& context,
    const EvaluationFrame& frame, const std::vector<GroupingRow>& groups, std::uint64_t levels)
{
    PrefixRowMap map;
    if (groups.empty() || levels == 0)
        return map;
    for (const GroupingRow& group : groups) {
        for (std::uint64_t p = 1; p <= levels; ++p) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            RowList& entry = map[key_prefix(group.key_values, p)];
            entry.insert(entry.end(), group.rows.begin(), group.rows.end());
        }
    }
    // Rows were joined in the order of the groups, which may be sorted for display; sorting puts
    // them back in source order. The size is checked first because the sort works on 32-bit
    // positions.
    for (auto& [prefix, rows] : map) {
        BX_GROUPING_CHECK(within_row_list_size(rows.size()));
        BX_GROUPING_CHECK(sort_rows_ascending(context, frame, rows));
    }
    return map;
}

// The row that covers the rows of all groups. It has k key cells, blank but for the label in the
// first; with k = 0 there is no cell to hold the label.
[[nodiscard]] std::expected<GroupingRow, FormulaError> build_grand_total_row(const EvaluationContext& context,
    const EvaluationFrame& frame, const std::vector<GroupingRow>& groups, std::size_t k, std::string_view label)
{
    GroupingRow total;
    total.kind = GroupingRowKind::GrandTotal;
    for (std::size_t c = 0; c < k; ++c) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        total.key_values.emplace_back();
        total.key_exact.emplace_back();
    }
    if (k > 0)
        total.key_values[0] = RuntimeValue::text(label);
    for (const GroupingRow& group : groups) {
        for (const std::uint32_t row : group.rows) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            total.rows.push_back(row);
        }
    }
    BX_GROUPING_CHECK(within_row_list_size(total.rows.size()));
    // As with the prefixes, rows gathered group by group are returned to source order.
    BX_GROUPING_CHECK(sort_rows_ascending(context, frame, total.rows));
    return total;
}

// Takes the row list out of the map, so a prefix can be used for one subtotal; asking again finds
// nothing and gives #VALUE!. This holds as long as groups with the same prefix are adjacent.
[[nodiscard]] std::expected<GroupingRow, FormulaError> build_subtotal_row(const EvaluationFrame& frame,
    const GroupingRow& group, std::uint64_t p, std::size_t k, PrefixRowMap& map)
{
    GroupingRow subtotal;
    subtotal.kind = GroupingRowKind::Subtotal;
    subtotal.level = p;
    for (std::size_t c = 0; c < k; ++c) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        // The first p keys come from the group and the rest are blank: with k = 3 and p = 1 the
        // row shows East, blank, blank.
        subtotal.key_values.push_back(c < p ? group.key_values[c] : RuntimeValue());
        subtotal.key_exact.push_back(c < p ? group.key_exact[c] : std::nullopt);
    }
    for (std::uint64_t c = 0; c < p; ++c)
        BX_GROUPING_CHECK(poll_grouping(frame));
    const auto entry = map.find(key_prefix(group.key_values, p));
    if (entry == map.end())
        return std::unexpected(FormulaError::Value);
    // The rows are moved rather than copied, and the emptied entry is removed so that it cannot be
    // found again.
    subtotal.rows = std::move(entry->second);
    map.erase(entry);
    return subtotal;
}

// Whether groups `first` and `second` agree on their first p normalised keys.
[[nodiscard]] std::expected<bool, FormulaError> prefixes_agree(const EvaluationFrame& frame,
    const GroupingRow& first, const GroupingRow& second, std::uint64_t p)
{
    for (std::uint64_t c = 0; c < p; ++c) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        if (!key_values_equal(first.key_values[c], second.key_values[c]))
            return false;
    }
    return true;
}

} // namespace

// Weaves the total rows into groups that are already in display order: subtotals at each change of
// prefix, and one grand total at the chosen end. An empty group list still yields the grand total,
// with no rows and no keys.
std::expected<std::vector<GroupingRow>, FormulaError> grouping_total_rows(const EvaluationContext& context,
    const EvaluationFrame& frame, std::vector<GroupingRow> groups, TotalDepth depth, FieldRelationship relationship)
{
    // Depth 0 asks for no totals, 1 for the grand total and 2 or more for subtotals as well; when
    // no depth is given it is 1.
    const std::uint64_t d = depth.present ? depth.magnitude : 1;
    if (d == 0)
        return groups;
    // A flat list has no outer blocks to sum, so a depth asking for subtotals is refused.
    if (relationship == FieldRelationship::Flat && d != 1)
        return std::unexpected(FormulaError::Value);
    const std::uint64_t n = groups.size();
    const std::uint64_t k = groups.empty() ? 0 : groups.front().key_values.size();
    // The last key column gets no subtotal, since each such block would be a single group. Three
    // keys with depth 5 give min(2, 4) = 2 levels.
    const std::uint64_t levels = k == 0 ? 0 : std::min(k - 1, d - 1);

    std::optional<std::uint64_t> covered = 0;
    for (const GroupingRow& group : groups)
        covered = covered ? checked_add(*covered, group.rows.size()) : std::nullopt;
    // T (L + 1) + 3 n L (L + 1) / 2 + (n L + 1) k
    const std::optional<std::uint64_t> triangle = checked_mul(levels, levels + 1);
    // T is the total number of rows in the groups and L the levels. With T = 10, n = 4, L = 2 and
    // k = 3 the cost is 10 * 3 + 3 * 4 * 3 + 9 * 3 = 93.
    std::optional<std::uint64_t> cost = covered ? checked_mul(*covered, levels + 1) : std::nullopt;
    std::optional<std::uint64_t> middle = triangle ? checked_mul(n, *triangle / 2) : std::nullopt;
    middle = middle ? checked_mul(*middle, 3) : std::nullopt;
    std::optional<std::uint64_t> last = checked_mul(n, levels);
    last = last ? checked_add(*last, 1) : std::nullopt;
    last = last ? checked_mul(*last, k) : std::nullopt;
    cost = cost && middle ? checked_add(*cost, *middle) : std::nullopt;
    cost = cost && last ? checked_add(*cost, *last) : std::nullopt;
    if (!cost)
        return std::unexpected(FormulaError::Num);
    BX_GROUPING_CHECK(charge_grouping(context, frame, *cost));

    const std::string_view label = d == 1 ? "Total" : "Grand Total";
    if (!context.limits().within(LimitKind::TextBytes, label.size()))
        return std::unexpected(resource_limit_error(LimitKind::TextBytes));
    // The grand total and the prefix map both read the groups' rows and keys, so they are built
    // before the groups are moved into the result.
    GroupingRow grand_total = BX_TRY(build_grand_total_row(context, frame, groups, k, label));
    PrefixRowMap prefixes = BX_TRY(build_prefix_row_map(context, frame, groups, levels));

    // Subtotal levels of each group: outermost first at the top, innermost
    // first at the bottom.
    const bool at_top = depth.placement == TotalPlacement::Top;
    // Found in a pass of its own because it compares neighbouring groups; in the output loop the
    // previous group would already have been moved away. It also gives the exact number of
    // subtotal rows to reserve.
    std::vector<std::vector<std::uint64_t>> subtotal_levels(n);
    std::uint64_t subtotal_count = 0;
    for (std::uint64_t g = 0; g < n; ++g) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        for (std::uint64_t step = 0; step < levels; ++step) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            // With two levels, p runs 1, 2 at the top and 2, 1 at the bottom, so outer totals
            // enclose inner ones on either side.
            const std::uint64_t p = at_top ? step + 1 : levels - step;
            // The first group opens its blocks at the top and the last group closes them at the
            // bottom, without a neighbour to compare. Elsewhere a block begins or ends where the
            // neighbour's prefix differs. For (East, Ann), (East, Bob), (West, Cid) with totals
            // below, level 1 closes after Bob and after Cid.
            bool boundary = at_top ? g == 0 : g + 1 == n;
            if (!boundary) {
                const GroupingRow& neighbour = at_top ? groups[g - 1] : groups[g + 1];
                boundary = !BX_TRY(prefixes_agree(frame, neighbour, groups[g], p));
            }
            if (boundary)
                subtotal_levels[g].push_back(p);
        }
        subtotal_count += subtotal_levels[g].size();
    }

    std::vector<GroupingRow> result;
    result.reserve(n + subtotal_count + 1);
    if (at_top)
        result.push_back(std::move(grand_total));
    std::vector<GroupingRow> subtotals;
    for (std::uint64_t g = 0; g < n; ++g) {
        BX_GROUPING_CHECK(poll_grouping(frame));
        subtotals.clear();
        for (const std::uint64_t p : subtotal_levels[g]) {
            BX_GROUPING_CHECK(poll_grouping(frame));
            // Built before groups[g] is moved below, because the subtotal copies its keys and
            // searches the map with them.
            subtotals.push_back(BX_TRY(build_subtotal_row(frame, groups[g], p, k, prefixes)));
        }
        if (!at_top)
            result.push_back(std::move(groups[g]));
        for (GroupingRow& subtotal : subtotals)
            result.push_back(std::move(subtotal));
        if (at_top)
            result.push_back(std::move(groups[g]));
    }
    if (!at_top)
        result.push_back(std::move(grand_total));
    return result;
}

// Prepares the values that sort_groups compares: one aggregate for each value column in
// sort_values and, for a hierarchy, those of the enclosing blocks in ancestor_values. Both lists
// are appended to, so the groups must arrive with them empty.
FormulaError aggregate_groups_for_sort(const EvaluationContext& context, const EvaluationFrame& frame,
    const GroupingCallable& function, const EvaluatedArray& values, std::span<const std::uint32_t> data_rows,
    std::vector<GroupingRow>& groups, FieldRelationship relationship)
{
    const std::uint32_t m = values.array.columns;
    for (GroupingRow& group : groups) {
        for (std::uint32_t c = 0; c < m; ++c) {
            auto cell = apply_grouping_function(context, frame, function, values, c, group.rows, data_rows);
            if (!cell)
                return cell.error();
            group.sort_values.push_back(std::move(cell->value));
        }
    }
    const std::uint64_t k = groups.empty() ? 0 : groups.front().key_values.size();
    // With fewer than two keys no group lies inside a larger block. ancestor_values then stays
    // empty, which compare_groups takes as the sign to sort flat.
    if (relationship != FieldRelationship::Hierarchy || k < 2)
        return FormulaError::NoError;
    const std::uint64_t levels = k - 1;
    std::optional<std::uint64_t> covered = 0;
    for (const GroupingRow& group : groups)
        covered = covered ? checked_add(*covered, group.rows.size()) : std::nullopt;
    std::optional<std::uint64_t> cost = covered ? checked_mul(*covered, levels) : std::nullopt;
    // The row part is T * L and the block part n * L * (L + 1): ten rows in four groups with two
    // levels cost 20 + 24 = 44. Sorting the prefix rows is charged separately inside
    // build_prefix_row_map.
    std::optional<std::uint64_t> blocks = checked_mul(groups.size(), levels);
    blocks = blocks ? checked_mul(*blocks, levels + 1) : std::nullopt;
    cost = cost && blocks ? checked_add(*cost, *blocks) : std::nullopt;
    if (!cost)
        return FormulaError::Num;
    if (const FormulaError charged = charge_grouping(context, frame, *cost); charged != FormulaError::NoError)
        return charged;
    auto prefixes = build_prefix_row_map(context, frame, groups, levels);
    if (!prefixes)
        return prefixes.error();
    // Each block's values are computed once and shared by all its groups.
    KeyRowMap<std::shared_ptr<const std::vector<RuntimeValue>>> block_values;
    // A block is aggregated from its source rows, not from its groups' results, since an average
    // of averages is in general not the average of the rows. The map's order does not matter, as
    // results are stored under their prefix.
    for (const auto& [prefix, rows] : *prefixes) {
        if (frame.is_cancelled())
            return grouping_cancelled();
        auto aggregated = std::make_shared<std::vector<RuntimeValue>>();
        for (std::uint32_t c = 0; c < m; ++c) {
            if (frame.is_cancelled())
                return grouping_cancelled();
            auto cell = apply_grouping_function(context, frame, function, values, c, rows, data_rows);
            if (!cell)
                return cell.error();
            aggregated->push_back(std::move(cell->value));
        }
        block_values.emplace(prefix, std::move(aggregated));
    }
    // Prefix length p lands at index p - 1, the index compare_groups uses when two groups part at
    // key column p - 1. The shared pointers keep the block values alive after this map is gone.
    for (GroupingRow& group : groups) {
        for (std::uint64_t p = 1; p <= levels; ++p) {
            if (frame.is_cancelled())
                return grouping_cancelled();
            const auto found = block_values.find(key_prefix(group.key_values, p));
            if (found == block_values.end())
                return FormulaError::Value;
            group.ancestor_values.push_back(found->second);
        }
    }
    return FormulaError::NoError;
}

} // namespace brindlex::calculation
