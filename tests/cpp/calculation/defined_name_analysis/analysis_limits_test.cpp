// The analysis's own limits: their rows in order, and the name-chain bound
// met exactly and passed by one.
#include "brindlex/calculation/defined_name_analysis/analyzer.h"

#include "calculation/defined_name_analysis/analysis_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::calculation {
namespace {

// Holds the analysis's own limits to fixed values, first as a table of key, default, reason and
// kind, then by running analyses on either side of the depth bound. The rows are reached by
// casting their index to AnalysisLimit, so they must stand in enumerator order.
TEST(AnalysisLimits, KeepTheirNamesDefaultsOrderAndKinds)
{
    struct Row {
        std::string_view name;
        std::uint64_t value;
        AnalysisLimitKind kind;
    };
    const std::array<Row, 2> rows = {{
        {"max_name_chain_depth", 256, AnalysisLimitKind::NameChainDepth},
        {"max_scan_nodes", 65536, AnalysisLimitKind::ScanNodes},
    }};
    ASSERT_EQ(analysis_limit_count, rows.size());
    // A field added to the limits struct stops the build here, so the rows above cannot silently
    // fall behind it.
    static_assert(sizeof(DefinedNameAnalysisLimits) == 2 * sizeof(std::uint64_t));
    const DefinedNameAnalysisOptions options;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto limit = static_cast<AnalysisLimit>(index);
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(analysis_limit_key(limit), rows[index].name);
        EXPECT_EQ(options.limits.limit(limit), rows[index].value);
        EXPECT_FALSE(analysis_limit_reason(limit).empty());
        EXPECT_EQ(analysis_limit_kind(limit), rows[index].kind);
    }
}

// The analysed definition is level 1: a chain of exactly max_name_chain_depth
// definitions is followed to its end, one more fails with NameChainDepth.
TEST(AnalysisLimits, NameChainDepthCountsTheAnalysedDefinitionAsLevelOne)
{
    // chain_of(3) defines Chain0 as Chain1, Chain1 as Chain2 and Chain2 as Sheet1!A1, three
    // definitions in all.
    auto chain_of = [](int length) {
        std::vector<testing::NameRow> names;
        for (int i = 0; i < length; ++i)
            names.push_back({"Chain" + std::to_string(i), "Chain" + std::to_string(i + 1)});
        // The loop leaves the last definition naming one that does not exist; without this
        // reference the chain of 3 would end in an unresolved name.
        names.back().formula = "Sheet1!A1";
        return names;
    };
    DefinedNameAnalysisOptions options;
    options.limits.max_name_chain_depth = 3;
    // With the bound at 3, Chain2 is level 3 and still allowed, while Chain3 would be level 4.
    for (int length : {3, 4}) {
        SCOPED_TRACE(length);
        auto model = testing::workbook_with_names(chain_of(length));
        auto outcome = analyze_defined_name(model, "Chain0", std::nullopt, options, CancellationPoll(NeverCancelled{}));
        if (length == 3) {
            ASSERT_TRUE(outcome.has_value());
            EXPECT_TRUE(std::holds_alternative<DefinedNameOutcome::Rectangular>(outcome->value));
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), testing::limit_failure(AnalysisLimitKind::NameChainDepth));
        }
    }
}

} // namespace
} // namespace brindlex::calculation
