// A hash map over the identity of defined names, their scope and key, for the
// edits that look names up one change at a time: a lookup takes a viewed key,
// so it copies no text.
#pragma once

#include "brindlex/workbook/name.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brindlex::workbook {

struct DefinedNameIdentityView {
    DefinedNameScope scope = workbook_scope;
    std::string_view key;
};

struct DefinedNameIdentity {
    DefinedNameScope scope = workbook_scope;
    std::string key; ///< the text of the name's NameKey

    [[nodiscard]] DefinedNameIdentityView view() const { return {scope, key}; }
};

[[nodiscard]] inline DefinedNameIdentityView identity_view(const DefinedName& name)
{
    return {name.scope, name.key.text()};
}

namespace detail {

inline DefinedNameIdentityView viewed(const DefinedNameIdentity& identity) { return identity.view(); }
inline DefinedNameIdentityView viewed(DefinedNameIdentityView identity) { return identity; }

struct DefinedNameIdentityHash {
    using is_transparent = void;
    template <typename Identity>
    std::size_t operator()(const Identity& identity) const
    {
        const DefinedNameIdentityView view = viewed(identity);
        return std::hash<std::string_view>{}(view.key) ^ (std::size_t{view.scope} * 0x9E3779B97F4A7C15ULL);
    }
};

struct DefinedNameIdentityEqual {
    using is_transparent = void;
    template <typename Left, typename Right>
    bool operator()(const Left& left, const Right& right) const
    {
        const DefinedNameIdentityView a = viewed(left);
        const DefinedNameIdentityView b = viewed(right);
        return a.scope == b.scope && a.key == b.key;
    }
};

} // namespace detail

template <typename Value>
using DefinedNameMap =
    std::unordered_map<DefinedNameIdentity, Value, detail::DefinedNameIdentityHash, detail::DefinedNameIdentityEqual>;

} // namespace brindlex::workbook
