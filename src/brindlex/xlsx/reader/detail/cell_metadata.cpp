// One pass over the metadata part, then the XLDAPR chain is followed once.
#include "brindlex/xlsx/reader/detail/cell_metadata.h"

#include "brindlex/xlsx/reader/detail/workbook_part_reader.h"

#include <map>
#include <set>

namespace brindlex::xlsx {
namespace {

// Turns the cell metadata of a workbook into one dynamic-array flag per `cellMetadata` block, in
// document order. While elements stream past, the start handler opens builders in the shared read
// state and the end handler commits them to finished lists and maps. Indexes between sections are
// stored as read and checked in a separate resolving step once the part has ended, so the sections
// may come in any order. Malformed or dangling content fails the read instead of yielding a
// guessed flag.
constexpr std::string_view dynamic_array_type = "XLDAPR";

// One `rc` entry, kept as raw numbers because the lists it points into may not have been read yet.
struct MetadataRecord {
    // One-based index into `type_names`; 0 is refused when the block is resolved.
    std::uint64_t type;
    // For an `XLDAPR` record, a zero-based index into the flags of that future metadata.
    std::uint64_t value;
};

struct OpenFutureMetadata {
    std::string name;
    // One flag per `bk`, in document order; the position is what a record's `value` selects, so
    // blocks without properties must be stored too.
    std::vector<bool> blocks;
    std::uint64_t depth;
};

struct MetadataReadState {
    PartReadContext context;
    bool root_seen = false;
    bool metadata_types_seen = false;
    bool cell_metadata_seen = false;
    std::vector<std::string> type_names;
    // Duplicate check for `type_names`, whose order has to stay as read because records index into
    // it.
    std::set<std::string, std::less<>> type_set;
    std::map<std::string, std::vector<bool>, std::less<>> future_metadata;
    std::optional<OpenFutureMetadata> open_future;
    std::optional<std::pair<bool, std::uint64_t>> open_future_block; // flag, depth
    std::optional<std::uint64_t> open_cell_metadata;                 // depth
    std::vector<std::vector<MetadataRecord>> blocks;
    std::optional<std::pair<std::vector<MetadataRecord>, std::uint64_t>> open_block;
    // Total over all blocks together, so many small blocks cannot get past the limit.
    std::uint64_t record_count = 0;
    // Local names of the open elements, root first. These are views, so the text behind the event
    // names must stay alive while the element is open.
    std::vector<std::string_view> stack;

    explicit MetadataReadState(PartReadContext read_context) : context(std::move(read_context)) {}

    XlsxReadError invalid(std::optional<std::string> detail = {}) const
    {
        return make_read_error(XlsxReadErrorCode::InvalidCellMetadata, std::move(detail), context.source_id);
    }
};

std::expected<std::string_view, XlsxReadError> require_metadata_attribute(std::optional<std::string_view> value,
                                                                          std::string_view name,
                                                                          const MetadataReadState& state)
{
    // An empty value counts as missing.
    if (!value || value->empty())
        return std::unexpected(state.invalid("missing attribute " + std::string(name)));
    return *value;
}

std::expected<std::uint64_t, XlsxReadError> parse_metadata_u64(std::optional<std::string_view> value,
                                                               std::string_view name, const MetadataReadState& state)
{
    std::string_view text = BX_TRY(require_metadata_attribute(value, name, state));
    auto number = parse_unsigned_decimal(text, UINT64_MAX);
    if (!number)
        return std::unexpected(read_error_with_cause(state.invalid(), std::move(number).error()));
    return *number;
}

// Opens builders for elements with content and stores empty ones at once, since no end tag will
// follow to commit them. Unknown elements are skipped without error.
std::expected<void, XlsxReadError> handle_metadata_element(MetadataReadState& state, const XmlPartReader& reader,
                                                           std::string_view local_name, std::uint64_t depth,
                                                           bool in_main, bool in_dynamic, bool is_empty)
{
    auto attributes = reader.attributes();
    if (depth == 1)
        return accept_root_element(state.context, in_main, local_name, "metadata", state.root_seen);
    if (in_dynamic && local_name == "dynamicArrayProperties") {
        // Outside a future metadata block there is no flag to set, so the element is ignored.
        if (!state.open_future_block)
            return {};
        // A missing `fDynamic` means false. If a block holds several of these elements, the last
        // one wins.
        bool flag = false;
        if (auto dynamic = find_plain_attribute(attributes, "fDynamic")) {
            auto value = parse_xml_boolean(*dynamic);
            if (!value)
                return std::unexpected(state.invalid(std::string(*dynamic)));
            flag = *value;
        }
        state.open_future_block->first = flag;
        return {};
    }
    if (!in_main)
        return {};
    if (depth == 2) {
        if (local_name == "metadataTypes") {
            if (state.metadata_types_seen)
                return std::unexpected(state.invalid());
            state.metadata_types_seen = true;
        } else if (local_name == "futureMetadata") {
            std::string_view name =
                BX_TRY(require_metadata_attribute(find_plain_attribute(attributes, "name"), "name", state));
            // Names must be unique because the map is searched by name when flags are resolved.
            if (state.future_metadata.contains(name) || state.open_future)
                return std::unexpected(state.invalid());
            if (is_empty)
                state.future_metadata.emplace(std::string(name), std::vector<bool>{});
            else
                state.open_future = OpenFutureMetadata{std::string(name), {}, depth};
        } else if (local_name == "cellMetadata") {
            if (state.cell_metadata_seen)
                return std::unexpected(state.invalid());
            state.cell_metadata_seen = true;
            if (!is_empty)
                state.open_cell_metadata = depth;
        }
        return {};
    }
    if (depth == 3) {
        if (local_name == "bk" && state.open_future) {
            if (state.open_future_block)
                return std::unexpected(state.invalid());
            // An empty block still takes up its index, otherwise later records would select the
            // wrong flag.
            if (is_empty)
                state.open_future->blocks.push_back(false);
            else
                state.open_future_block = std::make_pair(false, depth);
        } else if (local_name == "bk" && state.open_cell_metadata) {
            // Checked with the count the list would reach, before anything is added.
            if (!state.context.limits.within(ReadLimit::max_cells, state.blocks.size() + 1) || state.open_block)
                return std::unexpected(state.invalid());
            if (is_empty)
                state.blocks.emplace_back();
            else
                state.open_block = std::make_pair(std::vector<MetadataRecord>{}, depth);
        } else if (local_name == "metadataType" && state.stack.size() >= 2 && state.stack[1] == "metadataTypes") {
            // Elements are pushed after they are handled, so at depth 3 the stack holds the root
            // and the parent, and `stack[1]` is the parent.
            std::string_view name =
                BX_TRY(require_metadata_attribute(find_plain_attribute(attributes, "name"), "name", state));
            if (!state.type_set.emplace(name).second)
                return std::unexpected(state.invalid());
            state.type_names.emplace_back(name);
        }
        return {};
    }
    // An `rc` inside a future metadata block is ignored, as `open_block` is set for `cellMetadata`
    // blocks alone.
    if (depth == 4 && local_name == "rc" && state.open_block) {
        // Saturates so that the count cannot wrap to a small number and pass the limit check.
        state.record_count = saturating_add(state.record_count, 1);
        if (!state.context.limits.within(ReadLimit::max_cells, state.record_count))
            return std::unexpected(state.invalid());
        std::uint64_t type = BX_TRY(parse_metadata_u64(find_plain_attribute(attributes, "t"), "t", state));
        std::uint64_t value = BX_TRY(parse_metadata_u64(find_plain_attribute(attributes, "v"), "v", state));
        state.open_block->first.push_back(MetadataRecord{type, value});
    }
    return {};
}

// Commits the builder that the end tag belongs to. Name and depth must both match, so a deeper
// element that is also called `bk` does not close the outer block.
std::expected<void, XlsxReadError> handle_metadata_end(MetadataReadState& state, std::string_view local_name,
                                                       std::uint64_t depth)
{
    if (state.open_future_block && local_name == "bk" && state.open_future_block->second == depth) {
        // `open_future` is set here: a block opens only inside it, and its own end tag at depth 2
        // comes after this one at depth 3.
        state.open_future->blocks.push_back(state.open_future_block->first);
        state.open_future_block.reset();
    } else if (state.open_block && local_name == "bk" && state.open_block->second == depth) {
        state.blocks.push_back(std::move(state.open_block->first));
        state.open_block.reset();
    } else if (state.open_future && local_name == "futureMetadata" && state.open_future->depth == depth) {
        if (!state.future_metadata.emplace(state.open_future->name, std::move(state.open_future->blocks)).second)
            return std::unexpected(state.invalid());
        state.open_future.reset();
    } else if (state.open_cell_metadata && local_name == "cellMetadata" && *state.open_cell_metadata == depth) {
        state.open_cell_metadata.reset();
    }
    // Balances the push made for each non-empty element, whether or not a builder was closed.
    if (!state.stack.empty())
        state.stack.pop_back();
    return {};
}

// The events of the part, in the main and the dynamic-array namespaces.
struct MetadataEvents {
    MetadataReadState& state;

    std::expected<void, XlsxReadError> element(const XmlPartReader& reader, const XmlEvent& event)
    {
        std::string_view local_name = xml_local_name(event.name);
        bool in_main = BX_TRY(reader.element_in_namespace(event.name, spreadsheetml_namespace));
        bool in_dynamic = BX_TRY(reader.element_in_namespace(event.name, dynamic_array_namespace));
        bool is_empty = event.kind == XmlEventKind::EmptyElement;
        // Must run before the push below, so that the handler sees ancestors only and not the
        // element itself.
        BX_TRY(handle_metadata_element(state, reader, local_name, reader.element_depth(), in_main, in_dynamic,
                                       is_empty));
        if (!is_empty)
            state.stack.push_back(local_name);
        return {};
    }
    std::expected<void, XlsxReadError> end_element(const XmlPartReader& reader, const XmlEvent& event)
    {
        return handle_metadata_end(state, xml_local_name(event.name), reader.element_depth());
    }
};

// Follows each block's record through its type name to the future metadata flag. With types {"A",
// "XLDAPR"} and `XLDAPR` flags {true, false}, a record of type 2 and value 0 gives true. A block
// without an `XLDAPR` record gives false.
std::expected<CellMetadataFlags, XlsxReadError> resolve_dynamic_array_blocks(const MetadataReadState& state)
{
    CellMetadataFlags flags;
    flags.reserve(state.blocks.size());
    // A missing entry is an error only once a record refers to it.
    auto future = state.future_metadata.find(dynamic_array_type);
    for (const std::vector<MetadataRecord>& block : state.blocks) {
        bool flag = false;
        bool dynamic_seen = false;
        for (const MetadataRecord& record : block) {
            // Types are one-based, so with two type names 1 and 2 are valid while 0 and 3 fail.
            if (record.type == 0 || record.type > state.type_names.size())
                return std::unexpected(state.invalid());
            if (state.type_names[static_cast<std::size_t>(record.type - 1)] != dynamic_array_type)
                continue;
            // Fails on a second `XLDAPR` record in the same block, on absent future metadata, and
            // on a value past its last flag: with two flags, value 2 is refused.
            if (dynamic_seen || future == state.future_metadata.end() || future->second.size() <= record.value)
                return std::unexpected(state.invalid());
            dynamic_seen = true;
            flag = future->second[static_cast<std::size_t>(record.value)];
        }
        flags.push_back(flag);
    }
    return flags;
}

} // namespace

std::expected<CellMetadataFlags, XlsxReadError> read_metadata_part(std::string_view bytes, std::string_view source_id,
                                                                  const ReadLimits& limits)
{
    // `events` holds a reference to this state, so it must be declared first and outlive the read.
    MetadataReadState state(
        PartReadContext{std::string(source_id), 0, limits, XlsxReadErrorCode::InvalidCellMetadata});
    XmlPartReader reader(bytes, state.context);
    MetadataEvents events{state};
    BX_TRY(read_part_events(reader, state.context, events));
    BX_TRY(check_part_end(state.context, state.root_seen));
    // A builder left open was not committed, so its content would be missing from the lists
    // resolved below.
    if (state.open_future || state.open_future_block || state.open_cell_metadata || state.open_block)
        return std::unexpected(state.invalid());
    return resolve_dynamic_array_blocks(state);
}

} // namespace brindlex::xlsx
