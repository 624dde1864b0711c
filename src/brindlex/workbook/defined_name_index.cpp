// The lookup and the build of the index of defined names.
#include "brindlex/workbook/defined_name_index.h"

namespace brindlex::workbook {

std::optional<std::size_t> indexed_position(const DefinedNameIndex& index, DefinedNameScope scope, const NameKey& key)
{
    const std::size_t* position = keyed_entry(index, scope, key);
    if (position == nullptr)
        return std::nullopt;
    return *position;
}

DefinedNameIndex index_defined_names(const std::vector<DefinedName>& names)
{
    DefinedNameIndex index;
    for (std::size_t position = 0; position < names.size(); ++position)
        index[names[position].scope].try_emplace(names[position].key, position);
    return index;
}

} // namespace brindlex::workbook
