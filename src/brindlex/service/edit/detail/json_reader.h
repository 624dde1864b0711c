// A strict JSON reader for the edit-batch texts: values are read one at a
// time into a flat tape that the record reader walks. Strings without escapes
// stay views of the input; escaped ones are decoded into the tape's scratch
// text. Nesting is bounded, so no input can exhaust the stack.
#pragma once

#include "brindlex/service/service_limits.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::service::detail {

/// Arrays and objects nested at most this deep, the envelope counting as the first.
inline constexpr std::uint32_t max_json_nesting = service_limits.max_edit_batch_nesting;

enum class JsonKind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

/// One value of the tape. An array is followed by its elements, an object by
/// its entries (a String key node, then the value); `end` is the index past
/// the whole subtree.
struct JsonNode {
    JsonKind kind = JsonKind::Null;
    bool in_scratch = false; ///< a String whose text is in the scratch text
    std::uint32_t count = 0; ///< elements or entries
    std::uint32_t end = 0;
    union {
        bool boolean;
        std::uint64_t unsigned_value;
        std::int64_t signed_value;
        double float_value;
        struct {
            std::uint32_t offset;
            std::uint32_t length;
        } text;
    };
    JsonNode() : unsigned_value(0) {}
};

/// The values of one change, reused from change to change so the storage is
/// allocated once per batch.
class JsonTape {
public:
    explicit JsonTape(std::string_view input) : m_input(input) {}

    void clear()
    {
        m_nodes.clear();
        m_scratch.clear();
    }
    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(m_nodes.size()); }
    /// Drops the nodes from `size` on (scratch text stays until clear).
    void truncate(std::uint32_t size) { m_nodes.resize(size); }
    [[nodiscard]] const JsonNode& node(std::uint32_t index) const { return m_nodes[index]; }
    [[nodiscard]] std::string_view text(std::uint32_t index) const
    {
        const JsonNode& string = m_nodes[index];
        std::string_view source = string.in_scratch ? std::string_view(m_scratch) : m_input;
        return source.substr(string.text.offset, string.text.length);
    }
    /// The index after the value at `index`, with its subtree.
    [[nodiscard]] std::uint32_t next(std::uint32_t index) const
    {
        const JsonNode& value = m_nodes[index];
        return value.kind == JsonKind::Array || value.kind == JsonKind::Object ? value.end : index + 1;
    }

private:
    friend class JsonReader;
    std::string_view m_input;
    std::vector<JsonNode> m_nodes;
    std::string m_scratch;
};

/// A syntax or record failure: its message and the byte position where reading stopped.
struct JsonFailure {
    std::string message;
    std::size_t position = 0;
    std::string note{}; ///< said after the position, when not empty (which change, and why)
    // Where in a change a record failure was found, for the note: the tag of
    // the change and the field whose value failed (static texts, empty when
    // not known), and whether that field holds a cell value.
    std::string_view change_kind{};
    std::string_view field{};
    bool cell_value_field = false;
};

template <typename T>
using JsonResult = std::expected<T, JsonFailure>;

/// The message followed by " at line <line> column <column>", the column
/// counting the bytes consumed on that line, then "; " and the note if any.
[[nodiscard]] std::string json_failure_text(std::string_view input, const JsonFailure& failure);

class JsonReader {
public:
    explicit JsonReader(std::string_view input) : m_input(input) {}

    [[nodiscard]] std::size_t position() const { return m_position; }
    /// Skips white space and answers the next byte, or 0 at the end of the input.
    [[nodiscard]] char peek()
    {
        while (m_position < m_input.size()) {
            char byte = m_input[m_position];
            if (byte != ' ' && byte != '\n' && byte != '\t' && byte != '\r')
                return byte;
            ++m_position;
        }
        return '\0';
    }
    void advance() { ++m_position; }
    [[nodiscard]] bool at_end() const { return m_position >= m_input.size(); }
    /// The input not read yet.
    [[nodiscard]] std::string_view rest() const { return m_input.substr(m_position); }

    [[nodiscard]] JsonFailure failure(std::string message) const { return {std::move(message), m_position}; }

    /// One whole value, appended to the tape; `depth` is the nesting of the
    /// container holding it. Answers the value's node index.
    [[nodiscard]] JsonResult<std::uint32_t> read_value(JsonTape& tape, std::uint32_t depth);
    /// A string at the current position (after white space), appended to the tape.
    [[nodiscard]] JsonResult<std::uint32_t> read_string(JsonTape& tape);
    /// The check made on entering an array or object at `depth`.
    [[nodiscard]] JsonResult<void> enter(std::uint32_t depth) const;

private:
    JsonResult<std::uint32_t> read_number(JsonTape& tape);
    JsonResult<std::uint32_t> read_literal(JsonTape& tape);
    JsonResult<void> read_escape(std::string& sink);

    std::string_view m_input;
    std::size_t m_position = 0;
};

} // namespace brindlex::service::detail
