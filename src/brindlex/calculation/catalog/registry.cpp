// The registry is one open-addressing index from every name and alias to its
// table row, filled once on first use and read-only afterwards; a lookup
// hashes a stack copy of the upper-cased name and allocates nothing.
#include "brindlex/calculation/catalog/registry.h"

#include "brindlex/calculation/catalog/file_prefix.h"
#include "brindlex/calculation/catalog/function_table.h"
#include "brindlex/common/ascii.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brindlex::calculation {

namespace {

// Names of up to this many bytes are upper-cased on the stack; the longest
// catalog name is 21 bytes, so only names with many stacked prefixes or
// names that cannot be found fall back to an allocated copy.
constexpr std::size_t inline_name_bytes = 64;

// The upper-cased copy of an asked name.
class UpperCaseName {
public:
    explicit UpperCaseName(std::string_view name)
    {
        char* target = m_inline.data();
        if (name.size() > m_inline.size()) {
            m_heap.resize(name.size());
            target = m_heap.data();
        }
        for (std::size_t position = 0; position < name.size(); ++position)
            target[position] = to_ascii_upper(name[position]);
        m_view = std::string_view(target, name.size());
    }
    UpperCaseName(const UpperCaseName&) = delete;
    UpperCaseName& operator=(const UpperCaseName&) = delete;

    [[nodiscard]] std::string_view view() const { return m_view; }

private:
    // Only the bytes written are ever read, so the buffer is not cleared.
    std::array<char, inline_name_bytes> m_inline;
    std::string m_heap;
    std::string_view m_view;
};

// Removes leading format prefixes in any order and number; a prefix is only
// recognised when the whole prefix is present.
std::string_view strip_format_prefixes(std::string_view upper_name)
{
    return without_name_prefixes(upper_name, {NamePrefix::Future, NamePrefix::Worksheet, NamePrefix::UserDefined},
                                 PrefixedRest::MayBeEmpty);
}

constexpr std::uint64_t fnv_offset_basis = 14695981039346656037ull; // FNV-1a 64-bit parameters
constexpr std::uint64_t fnv_prime = 1099511628211ull;

std::uint64_t hash_name(std::string_view name)
{
    std::uint64_t hash = fnv_offset_basis;
    for (char byte : name) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= fnv_prime;
    }
    return hash;
}

// Slots at least twice the names keep probe chains short.
constexpr std::size_t name_slot_count = 1024;
static_assert((name_slot_count & (name_slot_count - 1)) == 0, "slot count must be a power of two");
static_assert(name_slot_count > 2 * (function_count + function_alias_count));

// A slot holds which name of which row it is: (row << 2 | name) + 1, where
// name 0 is the row's own and 1, 2 its aliases; 0 is an empty slot. Two
// bytes a slot keep the index in one page, which the first lookup of a
// process clears and fills, where slots of a view and a pointer took six.
using NameSlot = std::uint16_t;
constexpr NameSlot empty_slot = 0;
static_assert(FunctionDescriptor::max_aliases < 4);
static_assert(function_count * 4 < std::size_t{65535}, "a slot names its row in two bytes");

class FunctionRegistry {
public:
    FunctionRegistry()
    {
        const std::span<const FunctionDescriptor> table = m_table;
        for (std::size_t row = 0; row < table.size(); ++row) {
            insert(table[row].name, make_slot(row, 0));
            for (std::size_t alias = 0; alias < table[row].aliases.size(); ++alias)
                insert(table[row].aliases[alias].name, make_slot(row, alias + 1));
        }
        std::size_t offset = 0;
        for (std::size_t family = 0; family < function_family_count; ++family) {
            m_family_start[family] = offset;
            while (offset < table.size() && static_cast<std::size_t>(table[offset].family) == family)
                ++offset;
            m_family_end[family] = offset;
        }
    }

    [[nodiscard]] const FunctionDescriptor* find(std::string_view upper_name) const
    {
        std::size_t slot = hash_name(upper_name) & (name_slot_count - 1);
        while (m_slots[slot] != empty_slot) {
            if (name_of(m_slots[slot]) == upper_name)
                return &m_table[row_of(m_slots[slot])];
            slot = (slot + 1) & (name_slot_count - 1);
        }
        return nullptr;
    }

    [[nodiscard]] const FunctionDescriptor* at(FunctionFamily family, FunctionIndex index) const
    {
        const auto family_number = static_cast<std::size_t>(family);
        if (family_number >= function_family_count)
            return nullptr;
        const std::size_t start = m_family_start[family_number];
        const std::size_t end = m_family_end[family_number];
        if (family == FunctionFamily::Legacy)
            return start < end ? &function_table()[start] : nullptr;
        if (index >= end - start)
            return nullptr;
        const FunctionDescriptor& row = function_table()[start + index];
        assert(row.index == index && "function rows are ordered by index inside a family");
        return &row;
    }

private:
    static NameSlot make_slot(std::size_t row, std::size_t name)
    {
        return static_cast<NameSlot>((row << 2 | name) + 1);
    }
    static std::size_t row_of(NameSlot slot) { return static_cast<std::size_t>(slot - 1) >> 2; }
    [[nodiscard]] std::string_view name_of(NameSlot slot) const
    {
        const FunctionDescriptor& row = m_table[row_of(slot)];
        const std::size_t name = static_cast<std::size_t>(slot - 1) & 3;
        return name == 0 ? row.name : row.aliases[name - 1].name;
    }

    void insert(std::string_view name, NameSlot value)
    {
        std::size_t slot = hash_name(name) & (name_slot_count - 1);
        while (m_slots[slot] != empty_slot && name_of(m_slots[slot]) != name)
            slot = (slot + 1) & (name_slot_count - 1);
        m_slots[slot] = value;
    }

    std::span<const FunctionDescriptor> m_table = function_table();
    std::array<NameSlot, name_slot_count> m_slots{};
    std::array<std::size_t, function_family_count> m_family_start{};
    std::array<std::size_t, function_family_count> m_family_end{};
};

// Built by the first caller under the language's one-time initialisation
// guard; later callers see the finished registry through its acquire check.
const FunctionRegistry& registry()
{
    static const FunctionRegistry instance;
    return instance;
}

} // namespace

const FunctionDescriptor* lookup_descriptor(std::string_view upper_name)
{
    const FunctionRegistry& index = registry();
    if (const FunctionDescriptor* found = index.find(upper_name))
        return found;
    const std::string_view stripped = strip_format_prefixes(upper_name);
    if (stripped.size() == upper_name.size())
        return nullptr;
    return index.find(stripped);
}

const FunctionDescriptor* lookup_function(std::string_view name)
{
    const UpperCaseName upper(name);
    return lookup_descriptor(upper.view());
}

std::string canonical_function_name(std::string_view name)
{
    const UpperCaseName upper(name);
    if (const FunctionDescriptor* found = lookup_descriptor(upper.view()))
        return std::string(found->name);
    return std::string(strip_format_prefixes(upper.view()));
}

const FunctionDescriptor& descriptor_for_id(FunctionId id)
{
    const FunctionDescriptor* found = registry().find(id.text);
    assert(found != nullptr && "BuiltinCallable descriptor ID must resolve");
    assert(found->id == id && "a function id names its own row");
    return *found;
}

const FunctionDescriptor* descriptor_at(FunctionFamily family, FunctionIndex index)
{
    return registry().at(family, index);
}

std::optional<FunctionId> function_descriptor_field(std::string_view name)
{
    if (const FunctionDescriptor* found = lookup_function(name))
        return found->callable_id;
    return std::nullopt;
}

FunctionFamilyIndex function_family_index(std::string_view name)
{
    if (const FunctionDescriptor* found = lookup_function(name))
        return {found->family, found->index};
    return {};
}

ReferenceBehaviour function_reference_behaviour(std::string_view name)
{
    if (const FunctionDescriptor* found = lookup_function(name))
        return found->reference_behaviour;
    return {.tag = ReferenceBehaviourTag::UnknownFunction};
}

SheetSpanPolicy function_sheet_span_policy(std::string_view name)
{
    if (const FunctionDescriptor* found = lookup_function(name))
        return found->sheet_span_policy;
    return SheetSpanPolicy::NoPolicy;
}

std::optional<FunctionId> resolve_eta_lambda_name(std::string_view name)
{
    const UpperCaseName upper(name);
    const std::string_view remainder = strip_format_prefixes(upper.view());
    if (leading_name_prefix(remainder) != NamePrefix::Eta)
        return std::nullopt;
    const FunctionDescriptor* found = lookup_descriptor(remainder.substr(name_prefix_text(NamePrefix::Eta).size()));
    if (found == nullptr)
        return std::nullopt;
    return found->callable_id;
}

bool argument_takes_lambda(std::string_view name, std::uint64_t position, std::uint64_t count)
{
    const FunctionDescriptor* found = lookup_function(name);
    return found != nullptr && argument_takes_lambda(*found, position, count);
}

bool argument_takes_lambda(const FunctionDescriptor& function, std::uint64_t position, std::uint64_t count)
{
    const FunctionDescriptor* found = &function;
    switch (found->signature.tag) {
    case SignatureTag::Let:
    case SignatureTag::Lambda:
        return false;
    case SignatureTag::Map:
        return count > 0 && position + 1 == count;
    case SignatureTag::Uniform:
    case SignatureTag::Positional:
    case SignatureTag::Repeating:
        return found->argument_kind(position, count) == ArgumentKind::Callable;
    }
    return false;
}

bool arity_accepts(FunctionId id, std::uint64_t count)
{
    return descriptor_for_id(id).arity.accepts(count);
}

bool arity_accepts(std::string_view name, std::uint64_t count)
{
    const FunctionDescriptor* found = lookup_function(name);
    return found != nullptr && found->arity.accepts(count);
}

bool text_mentions_any_name(std::string_view text, std::span<const std::string_view> upper_names)
{
    // One pass that compares further only where a name can start: every
    // formula's text is screened, and most hold none of the names.
    auto starts_at = [text](std::size_t position, std::string_view name) {
        if (text.size() - position < name.size())
            return false;
        for (std::size_t offset = 1; offset < name.size(); ++offset)
            if (to_ascii_upper(text[position + offset]) != name[offset])
                return false;
        return true;
    };
    for (std::size_t position = 0; position < text.size(); ++position) {
        const char letter = to_ascii_upper(text[position]);
        for (std::string_view name : upper_names) {
            assert(!name.empty() && "an empty name would be found anywhere");
            if (name[0] == letter && starts_at(position, name))
                return true;
        }
    }
    return false;
}

std::vector<FunctionCatalogEntry> build_function_catalog()
{
    constexpr FunctionTier requested_tier = 2; // the catalog lists every tier
    std::vector<FunctionCatalogEntry> entries;
    entries.reserve(function_count + function_alias_count);
    for (const FunctionDescriptor& row : function_table()) {
        if (!row.enabled || row.tier > requested_tier)
            continue;
        entries.push_back({std::string(row.name), std::string(row.name), false, row.returns_array, row.official});
        for (const FunctionAlias& alias : row.aliases)
            entries.push_back({std::string(alias.name), std::string(row.name), true, row.returns_array, alias.official});
    }
    // std::string compares its bytes as unsigned values, a prefix first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FunctionCatalogEntry& left, const FunctionCatalogEntry& right) {
                         return left.name < right.name;
                     });
    return entries;
}

} // namespace brindlex::calculation
