#include "brindlex/workbook/record_fields.h"

#include "brindlex/workbook/sheet.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brindlex::workbook {
namespace {

// Fields of the kinds the model's records hold, each with a default; one
// type per list below.
template <int list>
struct Probe {
    std::uint32_t id = 1;
    std::optional<std::string> label;
    std::vector<int> items;
    std::map<int, std::vector<int>> index;
    CellStore cells;
};
struct ProbeWithBase : Probe<0> {
    bool flag = false;
};

#define BX_PROBE_FIELDS(X) X(id, ByType) X(label, ByType) X(items, ByType) X(index, ByType) X(cells, ByType)
#define BX_PROBE_SHORT_FIELDS(X) X(id, ByType) X(label, ByType) X(items, ByType) X(index, ByType)
#define BX_PROBE_TWICE_FIELDS(X) X(id, ByType) X(label, ByType) X(items, ByType) X(index, ByType) X(index, ByType)
#define BX_PROBE_WITH_BASE_FIELDS(X) X(flag, AfterPoll)

BX_RECORD_FIELDS(Probe<0>, BX_PROBE_FIELDS);
BX_DERIVED_RECORD_FIELDS(ProbeWithBase, Probe<0>, BX_PROBE_WITH_BASE_FIELDS);
// Declared without the check, which would refuse them.
constexpr auto record_fields(std::type_identity<Probe<1>>)
{
    using Self = Probe<1>;
    return std::tuple{BX_PROBE_SHORT_FIELDS(BX_RECORD_FIELD_ROW)};
}
constexpr auto record_fields(std::type_identity<Probe<2>>)
{
    using Self = Probe<2>;
    return std::tuple{BX_PROBE_TWICE_FIELDS(BX_RECORD_FIELD_ROW)};
}

TEST(RecordFields, TheCheckRefusesAListThatMissesOrRepeatsAField)
{
    static_assert(has_field_count<Probe<0>, 5>() && !has_field_count<Probe<0>, 4>() && !has_field_count<Probe<0>, 6>());
    static_assert(has_field_count<ProbeWithBase, 2>());  // the base counts as one
    static_assert(lists_every_field<Probe<0>>() && lists_every_field<ProbeWithBase>());
    static_assert(!lists_every_field<Probe<1>>());  // misses `cells`
    static_assert(!lists_every_field<Probe<2>>());  // `index` twice, `cells` missed
    // The rows carry the copy and fingerprint columns.
    constexpr auto sheet = record_fields(std::type_identity<Sheet>{});
    static_assert(std::get<4>(sheet).name == "formula_cells" && std::get<4>(sheet).fingerprint == FieldFingerprint::Derived);
    constexpr auto with_base = record_fields(std::type_identity<ProbeWithBase>{});
    static_assert(std::tuple_element_t<0, decltype(with_base)>::copy == FieldCopy::AfterPoll && !std::get<0>(with_base).fingerprint);
    EXPECT_TRUE(HasFieldList<Sheet> && !HasFieldList<CellRange>);
}

// Whether build_record takes a default value for each of `Members`: a
// template, so that a refusal is an answer rather than an error.
template <typename Record, auto... Members>
constexpr bool builds_from = requires {
    build_record<Record>(field_value<Members>(std::remove_cvref_t<decltype(std::declval<Record&>().*Members)>{})...);
};

TEST(RecordFields, BuildRecordTakesEveryListedFieldOnceInListOrder)
{
    using Full = Probe<0>;
    static_assert(names_every_listed_field<Full, &Full::id, &Full::label, &Full::items, &Full::index, &Full::cells>());
    // Left out, given twice, out of order, a member of another record, a
    // record built on a base: none of them is accepted.
    static_assert(!names_every_listed_field<Full, &Full::id, &Full::label, &Full::items, &Full::index>());
    static_assert(!names_every_listed_field<Full, &Full::id, &Full::label, &Full::items, &Full::index, &Full::index>());
    static_assert(!names_every_listed_field<Full, &Full::label, &Full::id, &Full::items, &Full::index, &Full::cells>());
    static_assert(!names_every_listed_field<Full, &Full::id, &Full::label, &Full::items, &Full::index,
                                            &Probe<1>::cells>());
    static_assert(builds_from<Full, &Full::id, &Full::label, &Full::items, &Full::index, &Full::cells>);
    static_assert(!builds_from<Full, &Full::id, &Full::label, &Full::items, &Full::index>);
    static_assert(!builds_from<ProbeWithBase, &ProbeWithBase::flag>);

    // Each field takes its value, an lvalue's by a copy that leaves it as it was.
    std::vector<int> items{1, 2, 3};
    const std::map<int, std::vector<int>> index{{4, {5}}};
    const Full built = build_record<Full>(field_value<&Full::id>(7u), field_value<&Full::label>(std::string("seven")),
                                          field_value<&Full::items>(std::move(items)), field_value<&Full::index>(index),
                                          field_value<&Full::cells>(CellStore{}));
    EXPECT_EQ(built.id, 7u);
    EXPECT_EQ(built.label, "seven");
    EXPECT_EQ(built.items, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(built.index, index);
    EXPECT_EQ(index.size(), 1u);
}

} // namespace
} // namespace brindlex::workbook
