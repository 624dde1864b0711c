#include "brindlex/workbook/defined_name_index.h"

#include "brindlex/workbook/snapshot.h"

#include "support/rich_workbook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using namespace brindlex::workbook;
using brindlex::testing::defined;

// A batch indexes its working names with index_defined_names and the model's
// assembly indexes them on its own: both must give every name one place.
TEST(DefinedNameIndex, IndexesNamesAsTheModelDoes)
{
    WorkbookParts parts;
    parts.sheets.push_back(new_sheet(1, new_sheet_name("One").value()));
    parts.sheets.push_back(new_sheet(3, new_sheet_name("Three").value()));
    parts.defined_names = {defined("Rate", workbook_scope), defined("rate", 3), defined("Tax", 1),
                           defined("Other", workbook_scope)};
    const WorkbookModel model = build_snapshot(parts).value();
    const DefinedNameIndex index = index_defined_names(model.defined_names);
    EXPECT_EQ(index, model.defined_name_index);

    struct Case {
        DefinedNameScope scope;
        const char* name;
        std::optional<std::size_t> position;
    };
    for (const Case& entry : {Case{workbook_scope, "RATE", 0}, Case{3, "Rate", 1}, Case{1, "tax", 2},
                              Case{workbook_scope, "other", 3}, Case{1, "Rate", std::nullopt},
                              Case{workbook_scope, "Tax", std::nullopt}, Case{2, "Rate", std::nullopt}})
        EXPECT_EQ(indexed_position(index, entry.scope, name_key(entry.name)), entry.position)
            << entry.scope << " " << entry.name;

    // Of a key a list repeats, the first entry keeps the place.
    EXPECT_EQ(indexed_position(index_defined_names({defined("A", 1), defined("a", 1)}), 1, name_key("A")), 0u);
}

// The lookup serves every index of this shape, the counts a conversion keeps
// included; taking an entry leaves the other entries and the scope in place.
TEST(DefinedNameIndex, KeyedEntriesAreFoundAndTakenByScopeAndKey)
{
    DefinedNameKeyed<std::uint64_t> counts;
    counts[workbook_scope][name_key("Rate")] = 2;
    counts[3][name_key("rate")] = 1;
    ASSERT_NE(keyed_entry(counts, workbook_scope, name_key("RATE")), nullptr);
    EXPECT_EQ(*keyed_entry(counts, workbook_scope, name_key("RATE")), 2u);
    EXPECT_EQ(keyed_entry(counts, 2, name_key("Rate")), nullptr);
    EXPECT_EQ(keyed_entry(counts, 3, name_key("Tax")), nullptr);

    EXPECT_EQ(take_keyed_entry(counts, 2, name_key("Rate")), std::nullopt);
    EXPECT_EQ(take_keyed_entry(counts, 3, name_key("Tax")), std::nullopt);
    EXPECT_EQ(take_keyed_entry(counts, workbook_scope, name_key("rate")), 2u);
    EXPECT_EQ(take_keyed_entry(counts, workbook_scope, name_key("rate")), std::nullopt);
    EXPECT_EQ(keyed_entry(counts, 3, name_key("RATE")), static_cast<const std::uint64_t*>(&counts[3].begin()->second));
    EXPECT_TRUE(counts.contains(workbook_scope));
    EXPECT_TRUE(counts.at(workbook_scope).empty());
}

} // namespace
