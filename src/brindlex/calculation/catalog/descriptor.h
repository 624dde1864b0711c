// The constant record that describes one built-in function: argument counts,
// argument forms, defaults of omitted arguments, family and index of its body,
// and how the function is published in the catalog. Plain constant data only.
#pragma once

#include "brindlex/calculation/catalog/family_index.h"
#include "brindlex/calculation/catalog/file_prefix.h"
#include "brindlex/calculation/catalog/function_id.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace brindlex::calculation {

namespace detail {
// Deliberately not constexpr: reaching it while the constant table is being
// built turns a malformed row into a compile error instead of a runtime fault.
void malformed_function_table_row();

constexpr void table_check(bool condition)
{
    if (!condition)
        malformed_function_table_row();
}
} // namespace detail

/// A short list stored inline in a table row, so the whole table is one
/// constant array without pointers into other arrays.
template <typename T, std::size_t Capacity>
class FixedList {
public:
    constexpr FixedList() = default;
    constexpr FixedList(std::initializer_list<T> items)
    {
        detail::table_check(items.size() <= Capacity);
        for (const T& item : items)
            m_items[m_count++] = item;
    }

    constexpr void push_back(const T& item)
    {
        detail::table_check(m_count < Capacity);
        m_items[m_count++] = item;
    }

    [[nodiscard]] constexpr std::size_t size() const { return m_count; }
    [[nodiscard]] constexpr bool empty() const { return m_count == 0; }
    [[nodiscard]] constexpr const T& operator[](std::size_t position) const { return m_items[position]; }
    [[nodiscard]] constexpr const T* begin() const { return m_items.data(); }
    [[nodiscard]] constexpr const T* end() const { return m_items.data() + m_count; }
    [[nodiscard]] constexpr std::span<const T> span() const { return {m_items.data(), m_count}; }

private:
    std::array<T, Capacity> m_items{};
    std::uint8_t m_count = 0;
};

/// Argument counts of this or more are refused by every arity rule, and by
/// every check that stands in for one.
inline constexpr std::uint64_t max_arity_count = 65536;

/// The argument-count rule of a function.
struct Arity {
    std::optional<std::uint16_t> max_args; ///< absent: unbounded (only LET)
    std::uint16_t min_args = 0;
    std::uint16_t repeat_step = 1; ///< 0: exactly min_args

    /// True when a call with `count` arguments satisfies the rule; always
    /// false for max_arity_count or more.
    [[nodiscard]] constexpr bool accepts(std::uint64_t count) const
    {
        if (count >= max_arity_count || count < min_args)
            return false;
        if (max_args && count > *max_args)
            return false;
        if (repeat_step == 0)
            return count == min_args;
        return (count - min_args) % repeat_step == 0;
    }
};

/// The form in which one argument is handed to the function.
enum class ArgumentKind : std::uint8_t {
    Value = 0,     ///< evaluated to a value
    Array = 1,     ///< evaluated whole, kept as an array or range of values
    Reference = 2, ///< evaluated and kept as a reference
    Callable = 3,  ///< a LAMBDA value or built-in callable invoked by the function
    Lazy = 4,      ///< evaluated by the function when it needs it
    BareName = 5,  ///< a bare name of the syntax tree, never evaluated
};

enum class SignatureTag : std::uint8_t {
    Uniform = 0,
    Positional = 1,
    Repeating = 2,
    Let = 3,
    Lambda = 4,
    Map = 5,
};

/// The form of every argument position. Uniform keeps its one kind in
/// `kinds[0]`; Positional keeps the list; Repeating keeps prefix, group and
/// suffix one after the other with their lengths.
struct ArgumentSignature {
    static constexpr std::size_t max_listed_kinds = 11; // PIVOTBY lists eleven

    SignatureTag tag = SignatureTag::Positional;
    FixedList<ArgumentKind, max_listed_kinds> kinds;
    std::uint8_t prefix_length = 0;
    std::uint8_t group_length = 0;
    std::uint8_t suffix_length = 0;

    [[nodiscard]] constexpr std::span<const ArgumentKind> prefix() const
    {
        return kinds.span().subspan(0, prefix_length);
    }
    [[nodiscard]] constexpr std::span<const ArgumentKind> group() const
    {
        return kinds.span().subspan(prefix_length, group_length);
    }
    [[nodiscard]] constexpr std::span<const ArgumentKind> suffix() const
    {
        return kinds.span().subspan(std::size_t{prefix_length} + group_length, suffix_length);
    }

    /// The kind of position `position` in a call with `count` arguments; none
    /// beyond a positional list, for an empty repeated group, or for a
    /// position that is not inside the call.
    [[nodiscard]] constexpr std::optional<ArgumentKind> kind_at(std::uint64_t position, std::uint64_t count) const
    {
        switch (tag) {
        case SignatureTag::Uniform:
            return kinds[0];
        case SignatureTag::Positional:
            if (position < kinds.size())
                return kinds[position];
            return std::nullopt;
        case SignatureTag::Repeating: {
            const std::uint64_t prefix_size = prefix_length;
            const std::uint64_t suffix_size = suffix_length;
            if (position < prefix_size)
                return kinds[position];
            if (count >= prefix_size + suffix_size && position >= count - suffix_size) {
                const std::uint64_t suffix_position = position - (count - suffix_size);
                if (suffix_position < suffix_size)
                    return suffix()[suffix_position];
                return std::nullopt;
            }
            if (group_length == 0)
                return std::nullopt;
            return group()[(position - prefix_size) % group_length];
        }
        case SignatureTag::Let:
            if (position + 1 < count && position % 2 == 0)
                return ArgumentKind::BareName;
            return ArgumentKind::Lazy;
        case SignatureTag::Lambda:
            return position + 1 < count ? ArgumentKind::BareName : ArgumentKind::Lazy;
        case SignatureTag::Map:
            return position + 1 < count ? ArgumentKind::Array : ArgumentKind::Callable;
        }
        return std::nullopt;
    }
};

/// What the binder writes for an omitted or empty argument of a tag.
enum class DefaultSubstitute : std::uint8_t {
    None,          ///< nothing: the tag marks the function's own handling
    Number,        ///< the default's number
    Boolean,       ///< the default's flag
    NotAvailable,  ///< #N/A
    CalcError,     ///< #CALC!
    FirstArgument, ///< a copy of the call's first argument
};

// What stands in for an omitted or empty argument, one row per tag: the tag,
// its stored number and what the binder substitutes for it.
#define BX_DEFAULT_TAGS(X)                                                                                             \
    X(LeaveOmitted, 0, None)                                                                                           \
    X(Number, 1, Number)                                                                                               \
    X(Boolean, 2, Boolean)                                                                                             \
    X(NotAvailable, 3, NotAvailable)                                                                                   \
    X(CalcError, 4, CalcError)                                                                                         \
    X(CurrentCell, 5, None)                                                                                            \
    X(FirstArgument, 6, FirstArgument)                                                                                 \
    X(EmptySet, 7, None)                                                                                               \
    X(IndexColumn, 8, None)                                                                                            \
    X(LookupVector, 9, None)                                                                                           \
    X(MinimalWidth, 10, None)                                                                                          \
    X(NoSheetText, 11, None)                                                                                           \
    X(NoUpperLimit, 12, None)                                                                                          \
    X(AllInstances, 13, None)                                                                                          \
    X(SameHeight, 14, None)                                                                                            \
    X(SameWidth, 15, None)                                                                                             \
    X(LinkText, 16, None)

enum class DefaultTag : std::uint8_t {
#define BX_DEFAULT_TAG(tag, value, substitute) tag = value,
    BX_DEFAULT_TAGS(BX_DEFAULT_TAG)
#undef BX_DEFAULT_TAG
};

[[nodiscard]] constexpr DefaultSubstitute default_substitute(DefaultTag tag)
{
    switch (tag) {
#define BX_DEFAULT_TAG_SUBSTITUTE(tag, value, substitute)                                                              \
    case DefaultTag::tag: return DefaultSubstitute::substitute;
        BX_DEFAULT_TAGS(BX_DEFAULT_TAG_SUBSTITUTE)
#undef BX_DEFAULT_TAG_SUBSTITUTE
    }
    return DefaultSubstitute::None;
}

struct DefaultValue {
    DefaultTag tag = DefaultTag::LeaveOmitted;
    bool flag = false;   ///< the payload of Boolean
    double number = 0.0; ///< the payload of Number

    friend constexpr bool operator==(const DefaultValue&, const DefaultValue&) = default;
};

/// The situations a default applies to: the argument is absent (the call has
/// fewer arguments), present but empty as in F(a,,c), or both.
enum class AppliesWhen : std::uint8_t {
    Absent = 0,
    Empty = 1,
    Both = 2,
};

[[nodiscard]] constexpr bool applies_to_empty(AppliesWhen when)
{
    return when == AppliesWhen::Empty || when == AppliesWhen::Both;
}
[[nodiscard]] constexpr bool applies_to_absent(AppliesWhen when)
{
    return when == AppliesWhen::Absent || when == AppliesWhen::Both;
}

struct OmittedArgumentDefault {
    DefaultValue value;
    std::uint16_t position = 0; ///< 0-based argument position
    AppliesWhen applies_when = AppliesWhen::Absent;
};

struct RepeatedArgumentDefault {
    DefaultValue value;
    std::uint16_t first_position = 0;
    std::uint16_t step = 0; ///< 0: only first_position
    AppliesWhen applies_when = AppliesWhen::Absent;

    [[nodiscard]] constexpr bool matches(std::uint64_t position) const
    {
        if (position >= max_arity_count || position < first_position)
            return false;
        if (step == 0)
            return position == first_position;
        return (position - first_position) % step == 0;
    }
};

struct FunctionAlias {
    std::string_view name;
    bool official = true;
};

enum class ReferenceBehaviourTag : std::uint8_t {
    Ordinary = 0,
    ReadsMetadata = 1,           ///< which one: MetadataReader
    ProducesReference = 2,       ///< which one: ReferenceProducer
    SumRangeFollowsCriteria = 3, ///< SUMIF and AVERAGEIF, index 0
    UnknownFunction = 4,         ///< what lookups of unknown names report
};

/// The functions that read a reference's metadata rather than its values.
enum class MetadataReader : std::uint8_t {
    Isref = 0,
    Isformula = 1,
    Formulatext = 2,
    Sheet = 3,
    Sheets = 4,
    Areas = 5,
    Position = 6, ///< ROW, COLUMN, ROWS and COLUMNS
};

/// The functions whose result is a reference computed at evaluation time.
enum class ReferenceProducer : std::uint8_t {
    Indirect = 0,
    Offset = 1,
};

/// A tag and, for the tags that name one, the number of a MetadataReader or a
/// ReferenceProducer; rows are written with the named makers below.
struct ReferenceBehaviour {
    ReferenceBehaviourTag tag = ReferenceBehaviourTag::Ordinary;
    std::uint8_t index = 0;

    [[nodiscard]] static constexpr ReferenceBehaviour reads_metadata(MetadataReader reader)
    {
        return {ReferenceBehaviourTag::ReadsMetadata, static_cast<std::uint8_t>(reader)};
    }
    [[nodiscard]] static constexpr ReferenceBehaviour produces_reference(ReferenceProducer producer)
    {
        return {ReferenceBehaviourTag::ProducesReference, static_cast<std::uint8_t>(producer)};
    }
    [[nodiscard]] static constexpr ReferenceBehaviour sum_range_follows_criteria()
    {
        return {ReferenceBehaviourTag::SumRangeFollowsCriteria, 0};
    }

    /// Whether this is the behaviour of that metadata reader.
    [[nodiscard]] constexpr bool reads(MetadataReader reader) const { return *this == reads_metadata(reader); }
    /// Whether this is the behaviour of that reference producer.
    [[nodiscard]] constexpr bool produces(ReferenceProducer producer) const
    {
        return *this == produces_reference(producer);
    }

    friend constexpr bool operator==(const ReferenceBehaviour&, const ReferenceBehaviour&) = default;
};

/// The array-aware evaluator that receives a call before the family body.
enum class SpecialEvaluatorTag : std::uint8_t {
    Core = 0,
    Information = 1,
    ElementWise = 2,
    LambdaHelper = 3,
    Map = 4,
    DynamicArray = 5,
    RegexArray = 6,
    Grouping = 7,
    None = 8,
    /// CHOOSE and XLOOKUP: a chosen range, or a whole row (column) of the
    /// return array, is answered whole; any other call lifts as a call
    /// without an evaluator of its own does.
    Lookup = 9,
};

enum class ClockDependency : std::uint8_t {
    None = 0,
    Today = 1, ///< depends on the current date
    Now = 2,   ///< depends on the current date and time
};

/// Catalog tier, 0 to 2; the catalog requests level 2, so every row is listed.
using FunctionTier = std::uint8_t;

enum class GroupingAggregation : std::uint8_t {
    OneArgument = 0,  ///< SUM, AVERAGE, MIN, MAX, COUNT, COUNTA, PRODUCT
    TwoArguments = 1, ///< PERCENTOF
    NotAggregation = 2,
};

enum class ResultKind : std::uint8_t {
    Value = 0,
    MayBeArray = 1,
    Reference = 2,
    ReferenceOrArray = 3, ///< INDEX
    LambdaValue = 4,      ///< LAMBDA
    FinalExpression = 5,  ///< LET, REDUCE
};

/// What a sheet-span argument (Sheet1:Sheet3!A1) does to a call. The two
/// error policies carry the FormulaError byte they raise.
enum class SheetSpanPolicy : std::uint8_t {
    RefError = 17,
    ValueError = 18,
    ReadEverySheet = 22,
    RejectSpans = 24,
    NoPolicy = 25, ///< what lookups of unknown names report
};

struct FunctionDescriptor {
    static constexpr std::size_t max_omitted_defaults = 7; // PIVOTBY has seven
    static constexpr std::size_t max_repeated_defaults = 1;
    static constexpr std::size_t max_aliases = 2;

    Arity arity;
    ArgumentSignature signature;
    FixedList<OmittedArgumentDefault, max_omitted_defaults> omitted_defaults;
    FixedList<RepeatedArgumentDefault, max_repeated_defaults> repeated_defaults;
    bool allows_empty_callable = false;
    FunctionId id;
    std::string_view name;
    FixedList<FunctionAlias, max_aliases> aliases;
    std::optional<FunctionId> callable_id;
    ReferenceBehaviour reference_behaviour;
    SpecialEvaluatorTag special_evaluator = SpecialEvaluatorTag::None;
    FunctionFamily family = FunctionFamily::Core;
    FunctionIndex index = 0;
    bool returns_array = false;
    bool enabled = true;
    bool official = true;
    ClockDependency clock = ClockDependency::None;
    FunctionTier tier = 0;
    GroupingAggregation grouping_aggregation = GroupingAggregation::NotAggregation;
    ResultKind result_kind = ResultKind::Value;
    SheetSpanPolicy sheet_span_policy = SheetSpanPolicy::RejectSpans;
    /// What a package stores before `name`; an alias is always stored bare.
    FilePrefix file_prefix = FilePrefix::None;

    [[nodiscard]] constexpr std::optional<ArgumentKind> argument_kind(std::uint64_t position, std::uint64_t count) const
    {
        return signature.kind_at(position, count);
    }

    /// Whether this is the named row, as in `is(LambdaFunction::Map)`.
    template <typename Named>
        requires requires(Named which) { family_of(which); }
    [[nodiscard]] constexpr bool is(Named which) const
    {
        return family == family_of(which) && index == index_of(which);
    }
    [[nodiscard]] constexpr bool is_let() const { return is(LambdaFunction::Let); }
    [[nodiscard]] constexpr bool is_lambda() const { return is(LambdaFunction::Lambda); }
};

} // namespace brindlex::calculation
