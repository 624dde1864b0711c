// The query results as dictionaries: summary, page, inspection, usage and
// catalog. A page's cells are copies of one template and share their immutable
// values (the keys, the fixed texts, one str per model text).
#include "brindlex/bindings/python/results.h"

#include "brindlex/bindings/python/result_building.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::python {

namespace {

using Keys = InternedKeys;

// A null keys pointer means the interned keys could not be had; the result is then null too. A
// number 2.5 gives kind number and value 2.5, while a blank gets the kind key and no value key at
// all. A failed value builder passes null into Dict::set, which drops the dictionary, so release
// answers null.
PyObject* cell_value_with(const InternedKeys* keys, const service::CellValueRecord& value)
{
    Dict dict(keys);
    // Dict accepts null keys by itself, but the switch reads the kind texts through keys, so the
    // check has to come before it.
    if (!keys)
        return nullptr;
    switch (value.kind) {
    case workbook::CellValueKind::Blank:
        dict.set(&Keys::kind, shared(keys->blank));
        break;
    case workbook::CellValueKind::Number:
        dict.set(&Keys::kind, shared(keys->number)).set(&Keys::value, PyFloat_FromDouble(value.number));
        break;
    case workbook::CellValueKind::Text:
        dict.set(&Keys::kind, shared(keys->text)).set(&Keys::value, text(value.text));
        break;
    case workbook::CellValueKind::Logical:
        dict.set(&Keys::kind, shared(keys->logical)).set(&Keys::value, boolean(value.logical));
        break;
    case workbook::CellValueKind::Error:
        dict.set(&Keys::kind, shared(keys->error)).set(&Keys::value, text(value.text));
        break;
    }
    return dict.release();
}

// Two shapes share the kind key. An available value is nested, so a calculated 3 becomes kind
// value whose value is itself a dictionary of kind number and value 3.0. An unavailable one
// carries code, message and detail side by side, with detail None when absent.
PyObject* calculated_value_with(const InternedKeys* keys, const service::CalculatedValue& value)
{
    Dict dict(keys);
    if (!keys)
        return nullptr;
    if (const auto* record = std::get_if<service::CellValueRecord>(&value)) {
        dict.set(&Keys::kind, shared(keys->value)).set(&Keys::value, cell_value_with(keys, *record));
    } else {
        // Whatever is not a CellValueRecord is read as UnavailableValue; std::get would throw if
        // the variant held some further alternative.
        const auto& unavailable = std::get<service::UnavailableValue>(value);
        dict.set(&Keys::kind, shared(keys->unavailable))
            .set(&Keys::code, text(unavailable.code))
            .set(&Keys::message, text(unavailable.message))
            .set(&Keys::detail, optional_text(unavailable.detail));
    }
    return dict.release();
}

// Returns a new reference to an interned text, so the caller must store or release it like any
// built value. keys must not be null.
PyObject* source_state(const InternedKeys* keys, service::SourceValueState state)
{
    switch (state) {
    case service::SourceValueState::Literal:
        return shared(keys->literal);
    case service::SourceValueState::Saved:
        return shared(keys->saved);
    case service::SourceValueState::Missing:
        return shared(keys->missing);
    case service::SourceValueState::Invalid:
        return shared(keys->invalid);
    }
    // Reached only by a value outside the four enumerators, which is then reported as a literal.
    return shared(keys->literal);
}

PyObject* sheet_span_to_py(const InternedKeys* keys, const service::SheetSpan& span)
{
    Dict dict(keys);
    dict.set(&Keys::start_sheet_id, integer(span.start_sheet_id))
        .set(&Keys::start_sheet_name, text(span.start_sheet_name))
        .set(&Keys::end_sheet_id, integer(span.end_sheet_id))
        .set(&Keys::end_sheet_name, text(span.end_sheet_name));
    return dict.release();
}

// keys must not be null, because the kind text is read through it before Dict could notice.
PyObject* rectangular_to_py(const InternedKeys* keys, const service::InspectionRectangular& area)
{
    Dict dict(keys);
    dict.set(&Keys::kind, shared(keys->rectangular))
        .set(&Keys::sheet_id, integer(area.sheet_id))
        .set(&Keys::sheet_name, text(area.sheet_name))
        .set(&Keys::range, text(area.range));
    return dict.release();
}

// The sheet span is a dictionary of its own under sheet_span; if it cannot be built, its null
// makes the outer dictionary fail as well.
PyObject* three_dimensional_to_py(const InternedKeys* keys, const service::InspectionThreeDimensional& area)
{
    Dict dict(keys);
    dict.set(&Keys::kind, shared(keys->three_dimensional))
        .set(&Keys::sheet_span, sheet_span_to_py(keys, area.sheet_span))
        .set(&Keys::range, text(area.range));
    return dict.release();
}

// Picks the conversion by the variant's alternative at compile time. Each result carries a kind
// text that tells the shapes apart, and the remaining keys depend on that kind. keys must not be
// null, since the kind texts are read through it.
PyObject* inspection_result_to_py(const InternedKeys* keys, const service::InspectionResult& result)
{
    return std::visit(
        [&](const auto& variant) -> PyObject* {
            using T = std::decay_t<decltype(variant)>;
            // These two alternatives have converters of their own, shared with the areas of a
            // non-rectangular result, so they return before a dictionary is created here.
            if constexpr (std::is_same_v<T, service::InspectionRectangular>) {
                return rectangular_to_py(keys, variant);
            } else if constexpr (std::is_same_v<T, service::InspectionThreeDimensional>) {
                return three_dimensional_to_py(keys, variant);
            } else {
                Dict dict(keys);
                if constexpr (std::is_same_v<T, service::InspectionNonRectangular>) {
                    // The areas keep their order. Each one is rectangular or three-dimensional and
                    // has the same shape as when it is the whole result, so a reader can treat
                    // both alike. One area that fails makes list_of return null, and the whole
                    // result with it.
                    dict.set(&Keys::kind, shared(keys->non_rectangular))
                        .set(&Keys::areas, list_of(variant.areas, [&](const service::InspectionArea& area) {
                                 if (const auto* one = std::get_if<service::InspectionRectangular>(&area))
                                     return rectangular_to_py(keys, *one);
                                 return three_dimensional_to_py(keys,
                                                                std::get<service::InspectionThreeDimensional>(area));
                             }));
                } else if constexpr (std::is_same_v<T, service::InspectionEmptyReference>) {
                    dict.set(&Keys::kind, shared(keys->empty_reference));
                } else if constexpr (std::is_same_v<T, service::InspectionDynamicFormula>) {
                    dict.set(&Keys::kind, shared(keys->dynamic_formula))
                        .set(&Keys::dynamic_kind, text(calculation::dynamic_kind_name(variant.dynamic_kind)))
                        .set(&Keys::formula, text(variant.formula));
                } else if constexpr (std::is_same_v<T, service::InspectionConstant>) {
                    dict.set(&Keys::kind, shared(keys->constant)).set(&Keys::formula, text(variant.formula));
                } else if constexpr (std::is_same_v<T, service::InspectionExternalReference>) {
                    dict.set(&Keys::kind, shared(keys->external_reference))
                        .set(&Keys::locator, optional_text(variant.locator))
                        .set(&Keys::workbook, text(variant.workbook))
                        .set(&Keys::sheet, optional_text(variant.sheet))
                        .set(&Keys::sheet_end, optional_text(variant.sheet_end))
                        .set(&Keys::target_kind, text(calculation::external_target_kind_name(variant.target_kind)))
                        .set(&Keys::target_text, text(variant.target_text));
                } else if constexpr (std::is_same_v<T, service::InspectionInvalid>) {
                    dict.set(&Keys::kind, shared(keys->invalid))
                        .set(&Keys::reason, text(calculation::invalid_reason_name(variant.reason)))
                        .set(&Keys::detail, optional_text(variant.detail));
                } else if constexpr (std::is_same_v<T, service::InspectionUnsupported>) {
                    dict.set(&Keys::kind, shared(keys->unsupported))
                        .set(&Keys::reason, text(calculation::unsupported_reason_name(variant.reason)))
                        .set(&Keys::detail, optional_text(variant.detail));
                } else {
                    // Ties the last branch to InspectionNotFound: a new alternative without a
                    // branch of its own stops the build here instead of being reported as not
                    // found.
                    static_assert(std::is_same_v<T, service::InspectionNotFound>);
                    dict.set(&Keys::kind, shared(keys->not_found));
                }
                return dict.release();
            }
        },
        result);
}

/// A str of ASCII bytes, copied without decoding.
PyObject* ascii_text(std::string_view value)
{
    // The maximum character 127 asks for the compact ASCII form, whose storage is one byte per
    // character. The caller must know that no byte is above 127, as nothing is checked here.
    // Filling the storage is allowed because the new str has not been handed to anyone yet.
    PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(value.size()), 127);
    // For length zero CPython returns its shared empty str, which must not be written to, and the
    // view's data pointer may be null. A null result goes back with the Python error set.
    if (result && !value.empty())
        std::memcpy(PyUnicode_1BYTE_DATA(result), value.data(), value.size());
    return result;
}

// Collects the bits of all bytes and tests once at the end, so the loop has no early exit. The
// bytes C3 A9 combine to EB, which is not below 80 hex, so the answer is false; an empty view
// leaves 0 and counts as ASCII.
bool is_ascii(std::string_view value)
{
    unsigned char any = 0;
    for (char byte : value)
        any |= static_cast<unsigned char>(byte);
    return any < 0x80;
}

/// Converts the cells of one page. Every cell and value dictionary is new
/// (users may change one without another changing); what the cells share is
/// immutable: the interned keys, the kind and state texts, None, one str per
/// error literal and one str per model text (the cells of a shared string
/// hold the very same characters, so they get the very same str).
class PageCells {
public:
    PageCells(const InternedKeys* keys, const std::vector<service::CellRecord>& cells) : m_keys(keys)
    {
        // The keys in the order of the result, with the values of a blank
        // literal cell (the address and source value are always replaced).
        PyRef cell_template(PyDict_New());
        // set_item consumes the new reference it is given, hence a shared None per key. The chain
        // stops at the first failure and leaves the Python error in place. Since a dictionary
        // keeps the position of a key whose value is replaced, the order fixed here is the order
        // of every cell.
        if (!cell_template || !set_item(cell_template.get(), keys->address, shared(Py_None))
            || !set_item(cell_template.get(), keys->formula, shared(Py_None))
            || !set_item(cell_template.get(), keys->source_value, shared(Py_None))
            || !set_item(cell_template.get(), keys->source_value_state, shared(keys->literal))
            || !set_item(cell_template.get(), keys->calculated, shared(Py_None)) || !make_value_templates())
            return;
        // Assigned only after the value templates exist too, because ready() looks at this member
        // alone. An earlier return leaves it null.
        m_template = std::move(cell_template);
        std::size_t text_cells = 0;
        for (const service::CellRecord& cell : cells)
            text_cells += cell.source_value.kind() == workbook::CellValueKind::Text;
        // With no text cells the table stays empty and costs no allocation; model_text tests for
        // that before it computes a slot.
        if (text_cells == 0)
            return;
        // The capacity is a power of two, so a mask can replace the remainder, and at least twice
        // the number of text cells. Ten text cells need 20 slots and get 32; eight need 16 and get
        // 16. A text cell adds at most one entry, so half the slots stay free and each probe ends.
        // This holds only if cell() is called for the counted cells.
        std::size_t capacity = 16;
        while (capacity < text_cells * 2)
            capacity *= 2;
        m_texts.resize(capacity);
    }
    // The text tables hold raw strong references, which a copied converter would release a second
    // time.
    PageCells(const PageCells&) = delete;
    PageCells& operator=(const PageCells&) = delete;
    // Gives up the converter's own references; cells that use a str hold theirs. Free slots and
    // unused errors are null, which Py_XDECREF accepts. The interpreter lock must be held here.
    ~PageCells()
    {
        for (const TextEntry& entry : m_texts)
            Py_XDECREF(entry.text);
        for (PyObject* text : m_error_texts)
            Py_XDECREF(text);
    }

    /// False, with the Python error set, when the templates could not be made.
    [[nodiscard]] bool ready() const { return static_cast<bool>(m_template); }

    // Requires ready(). Returns a new dictionary, or null with the Python error set, in which case
    // the partly changed copy is released by its owner.
    [[nodiscard]] PyObject* cell(const service::CellRecord& cell)
    {
        // A copy of the template has every key in place, so a cell only
        // replaces what differs from it: cloning a small dictionary is one
        // copy of its table, where five insertions search and grow it (filling
        // a presized dictionary key by key measures slower, copying a
        // shared-key instance dictionary no faster).
        PyRef dict(PyDict_Copy(m_template.get()));
        // The address must be ASCII, as it is copied without a check. A missing formula, a missing
        // calculated value and a literal state are already right in the copy, so a plain constant
        // such as 5 replaces just the address and the source value. Calculated texts do not go
        // through the page's text table; each gets its own str.
        if (!dict || !set_item(dict.get(), m_keys->address, ascii_text(cell.address))
            || (cell.formula && !set_item(dict.get(), m_keys->formula, formula(cell.formula->view())))
            || !set_item(dict.get(), m_keys->source_value, value(cell.source_value))
            || (cell.source_value_state != service::SourceValueState::Literal
                && !set_item(dict.get(), m_keys->source_value_state, source_state(m_keys, cell.source_value_state)))
            || (cell.calculated && !set_item(dict.get(), m_keys->calculated, calculated_value_with(m_keys, *cell.calculated))))
            return nullptr;
        return dict.release();
    }

private:
    // A null characters pointer marks a free slot. text is a strong reference that the converter's
    // destructor releases.
    struct TextEntry {
        const char* characters = nullptr;
        PyObject* text = nullptr;
    };

    // Copies the template of the value's kind, so two cells with equal values still get separate
    // dictionaries. The enumerator is used directly as an index, which relies on the order set in
    // make_value_templates.
    [[nodiscard]] PyObject* value(const workbook::CellValue& value)
    {
        const workbook::CellValueKind kind = value.kind();
        PyRef dict(PyDict_Copy(m_value_templates[static_cast<std::size_t>(kind)].get()));
        if (!dict)
            return nullptr;
        // The template of a blank is complete; every other kind fills in "value".
        PyObject* item = nullptr;
        switch (kind) {
        case workbook::CellValueKind::Blank:
            return dict.release();
        case workbook::CellValueKind::Number:
            item = PyFloat_FromDouble(value.as_number());
            break;
        case workbook::CellValueKind::Text:
            item = model_text(value.as_text());
            break;
        case workbook::CellValueKind::Logical:
            item = boolean(value.as_logical());
            break;
        case workbook::CellValueKind::Error:
            item = error_text(value.as_error());
            break;
        }
        // A null item from a failed conversion ends here: set_item returns false and the copy is
        // released.
        if (!set_item(dict.get(), m_keys->value, item))
            return nullptr;
        return dict.release();
    }

    /// {"kind": ..., "value": None} per value kind, {"kind": "blank"} for a blank.
    [[nodiscard]] bool make_value_templates()
    {
        // The order must match the numbering of CellValueKind, since value() indexes the templates
        // by enumerator. A mismatch would still compile and label cells with the wrong kind. The
        // array of templates has room for exactly these five.
        PyObject* kinds[] = {m_keys->blank, m_keys->number, m_keys->text, m_keys->logical, m_keys->error};
        for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
            PyRef value_template(PyDict_New());
            // Index 0 is the blank, which gets no value key. For the others None holds the place,
            // so that filling in the value later replaces an entry instead of adding one.
            if (!value_template || !set_item(value_template.get(), m_keys->kind, shared(kinds[kind]))
                || (kind != 0 && !set_item(value_template.get(), m_keys->value, shared(Py_None))))
                return false;
            m_value_templates[kind] = std::move(value_template);
        }
        return true;
    }

    /// The one str of these characters within the page.
    [[nodiscard]] PyObject* model_text(const workbook::SharedText& value)
    {
        std::string_view characters = value.view();
        // Empty texts bypass the table because their pointer may be null, which would look like a
        // free slot. An empty table must be caught as well: its size minus one would wrap around
        // to a huge mask.
        if (characters.empty() || m_texts.empty())
            return text(characters);
        const std::size_t mask = m_texts.size() - 1;
        // Heap addresses tend to be aligned, so their low four bits say little and are dropped.
        // With 16 slots, address 1230 hex gives 123 hex and slot 3.
        std::size_t slot = (reinterpret_cast<std::uintptr_t>(characters.data()) >> 4) & mask;
        // Linear probing that wraps at the end of the table. Address 1330 hex also starts at slot
        // 3, finds it taken by 1230 and moves to 4. Just the address is compared, never contents
        // or length: equal texts stored twice get two strs, and views starting at one address must
        // hold the same characters. The page must therefore stay alive and unchanged while the
        // converter is in use.
        while (m_texts[slot].characters && m_texts[slot].characters != characters.data())
            slot = (slot + 1) & mask;
        TextEntry& entry = m_texts[slot];
        if (!entry.characters) {
            // The scan is paid once per distinct text; later cells with the same characters skip
            // both scan and conversion.
            entry.text = is_ascii(characters) ? ascii_text(characters) : text(characters);
            if (!entry.text)
                return nullptr;
            // Claimed only after the str exists, so a failed conversion leaves the slot free
            // rather than pointing at a null text.
            entry.characters = characters.data();
        }
        // The table keeps its own reference and the caller gets another.
        return shared(entry.text);
    }

    // Creates the str of an error literal on its first use in the page and hands out the same one
    // afterwards. The enumerator must lie below error_value_count, as it indexes the array
    // directly.
    [[nodiscard]] PyObject* error_text(workbook::ErrorValue error)
    {
        // A reference to the slot itself, so the assignment below fills the cache. A failed
        // creation leaves it null, and a later call would try again.
        PyObject*& cached = m_error_texts[static_cast<std::size_t>(error)];
        if (!cached)
            cached = ascii_text(workbook::error_value_text(error));
        return cached ? shared(cached) : nullptr;
    }

    /// The formula as users write it, with its leading "=".
    [[nodiscard]] PyObject* formula(std::string_view stored)
    {
        // The ASCII case writes straight into the new str and needs no intermediate buffer. A
        // stored A1+B1 of five characters becomes a str of six, =A1+B1.
        if (is_ascii(stored)) {
            PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(stored.size() + 1), 127);
            if (!result)
                return nullptr;
            Py_UCS1* characters = PyUnicode_1BYTE_DATA(result);
            characters[0] = '=';
            std::memcpy(characters + 1, stored.data(), stored.size());
            return result;
        }
        // Resets the contents but lets the buffer keep its capacity from one cell to the next. The
        // bytes are then decoded as UTF-8, and malformed ones give null with the Python error set.
        m_formula_buffer.assign(1, '=');
        m_formula_buffer += stored;
        return text(m_formula_buffer);
    }

    // Not owned; the constructor and the cell methods read through it without a check, so it must
    // not be null.
    const InternedKeys* m_keys;
    PyRef m_template;
    std::array<PyRef, 5> m_value_templates; // by CellValueKind
    std::vector<TextEntry> m_texts; // open addressing on the characters' address
    // Indexed by ErrorValue, null until the literal is first needed, then a strong reference.
    std::array<PyObject*, workbook::error_value_count> m_error_texts{};
    std::string m_formula_buffer;
};

} // namespace

PyObject* cell_value_to_py(const service::CellValueRecord& value)
{
    return cell_value_with(interned_keys(), value);
}

PyObject* calculated_value_to_py(const service::CalculatedValue& value)
{
    return calculated_value_with(interned_keys(), value);
}

// The new sheet name str is passed on without a check: a null makes the dictionary fail and the
// error reaches the caller.
PyObject* cell_ref_to_py(const service::CellReference& reference)
{
    return named_cell_ref_to_py(reference, text(reference.sheet_name));
}

// Takes over the reference sheet_name, even on failure, because Dict::set releases its value
// whether or not a dictionary exists. A caller that wants to reuse one name for many references
// must pass a new reference each time.
PyObject* named_cell_ref_to_py(const service::CellReference& reference, PyObject* sheet_name)
{
    Dict dict(interned_keys());
    dict.set(&Keys::sheet_id, integer(reference.sheet_id))
        .set(&Keys::sheet_name, sheet_name)
        .set(&Keys::address, text(reference.address));
    return dict.release();
}

PyObject* range_page_to_py(const service::RangePage& page)
{
    const InternedKeys* keys = interned_keys();
    Dict dict(keys);
    if (!keys)
        return nullptr;
    // The page's list is sized once and filled in place.
    PyRef cells(PyList_New(static_cast<Py_ssize_t>(page.cells.size())));
    // The fresh list has the final length with null slots. If a later cell fails, releasing the
    // partly filled list is fine, as list deallocation skips nulls.
    if (!cells)
        return nullptr;
    // The cell dictionaries hold dictionaries, so the collector tracks them;
    // left on, it would walk the growing page again and again while it is
    // built. Paused, it walks the finished page once, at its next run.
    CollectorPause pause;
    // Declared after the pause, so it is destroyed first and its references are gone before the
    // collector is switched back on.
    PageCells converter(keys, page.cells);
    if (!converter.ready())
        return nullptr;
    for (std::size_t index = 0; index < page.cells.size(); ++index) {
        PyObject* cell = converter.cell(page.cells[index]);
        if (!cell)
            return nullptr;
        // Stores without a reference count change and without releasing an old element, so the
        // list now owns the cell. That is right only because each slot is still null and is filled
        // once.
        PyList_SET_ITEM(cells.get(), static_cast<Py_ssize_t>(index), cell);
    }
    // The list's reference moves into the dictionary here, which is why this comes after the loop.
    // next_offset is None when the page has none.
    dict.set(&Keys::schema_version, integer(page.schema_version))
        .set(&Keys::sheet, text(page.sheet))
        .set(&Keys::start, text(page.start))
        .set(&Keys::end, text(page.end))
        .set(&Keys::total_cells, integer(page.total_cells))
        .set(&Keys::offset, integer(page.offset))
        .set(&Keys::next_offset, optional_integer(page.next_offset))
        .set(&Keys::cells, cells.release());
    return dict.release();
}

// Builds from the inside out: columns into tables, tables into sheets, sheets into the summary. A
// null at any depth makes list_of give up and each enclosing dictionary fail, so the caller gets a
// complete summary or null. Null keys need no check, since the keys are only passed to Dict, which
// then stays null while the values are built and released.
PyObject* summary_to_py(const service::WorkbookSummary& summary)
{
    const InternedKeys* keys = interned_keys();
    auto column_to_py = [&](const service::TableColumnSummary& column) {
        Dict dict(keys);
        dict.set(&Keys::id, integer(column.id))
            .set(&Keys::name, text(column.name))
            .set(&Keys::totals_row_function, optional_text(column.totals_row_function));
        return dict.release();
    };
    auto table_to_py = [&](const service::TableSummary& table) {
        Dict dict(keys);
        dict.set(&Keys::id, integer(table.id))
            .set(&Keys::name, text(table.name))
            .set(&Keys::display_name, text(table.display_name))
            .set(&Keys::range, text(table.range))
            .set(&Keys::header_row_count, integer(table.header_row_count))
            .set(&Keys::totals_row_count, integer(table.totals_row_count))
            .set(&Keys::columns, list_of(table.columns, column_to_py));
        return dict.release();
    };
    auto sheet_to_py = [&](const service::SheetSummary& sheet) {
        Dict dict(keys);
        dict.set(&Keys::id, integer(sheet.id))
            .set(&Keys::name, text(sheet.name))
            .set(&Keys::visibility, text(sheet.visibility))
            .set(&Keys::cell_count, integer(sheet.cell_count))
            .set(&Keys::used_range, optional_text(sheet.used_range))
            .set(&Keys::merged_ranges, list_of(sheet.merged_ranges, text))
            .set(&Keys::tables, list_of(sheet.tables, table_to_py));
        return dict.release();
    };
    Dict dict(keys);
    dict.set(&Keys::schema_version, integer(summary.schema_version))
        .set(&Keys::semantic_revision, integer(summary.semantic_revision))
        .set(&Keys::document_backed, boolean(summary.document_backed))
        .set(&Keys::document_kind, text(summary.document_kind))
        .set(&Keys::date_system, text(summary.date_system))
        .set(&Keys::diagnostic_count, integer(summary.diagnostic_count))
        .set(&Keys::sheets, list_of(summary.sheets, sheet_to_py));
    return dict.release();
}

// The sample cells are converted by cell_ref_to_py, which fetches the interned keys itself. As in
// the summary, null keys simply lead to a null result.
PyObject* function_usage_to_py(const service::FunctionUsage& usage)
{
    const InternedKeys* keys = interned_keys();
    auto entry_to_py = [&](const service::FunctionUsageEntry& entry) {
        Dict dict(keys);
        dict.set(&Keys::name, text(entry.name))
            .set(&Keys::supported, boolean(entry.supported))
            .set(&Keys::call_count, integer(entry.call_count))
            .set(&Keys::formula_count, integer(entry.formula_count))
            .set(&Keys::sample_cells, list_of(entry.sample_cells, cell_ref_to_py));
        return dict.release();
    };
    Dict dict(keys);
    dict.set(&Keys::schema_version, integer(usage.schema_version))
        .set(&Keys::formula_count, integer(usage.formula_count))
        .set(&Keys::parsed_formula_count, integer(usage.parsed_formula_count))
        .set(&Keys::unparsed_formula_count, integer(usage.unparsed_formula_count))
        .set(&Keys::entries, list_of(usage.entries, entry_to_py));
    return dict.release();
}

PyObject* defined_name_inspection_to_py(const service::DefinedNameInspection& inspection)
{
    const InternedKeys* keys = interned_keys();
    Dict dict(keys);
    // Unlike the summary, this needs the check: inspection_result_to_py reads the kind texts
    // through keys.
    if (!keys)
        return nullptr;
    // A null result is not tested here; Dict::set drops the dictionary for it and release returns
    // null.
    PyObject* result = inspection_result_to_py(keys, inspection.result);
    dict.set(&Keys::schema_version, integer(inspection.schema_version)).set(&Keys::result, result);
    return dict.release();
}

// Entries appear in the order of the catalog. One entry that cannot be converted discards the
// whole list, so a shortened catalog is never returned.
PyObject* catalog_to_py(const service::FunctionCatalogResult& catalog)
{
    const InternedKeys* keys = interned_keys();
    auto entry_to_py = [&](const calculation::FunctionCatalogEntry& entry) {
        Dict dict(keys);
        dict.set(&Keys::name, text(entry.name))
            .set(&Keys::canonical_name, text(entry.canonical_name))
            .set(&Keys::alias, boolean(entry.alias))
            .set(&Keys::returns_array, boolean(entry.returns_array))
            .set(&Keys::official, boolean(entry.official));
        return dict.release();
    };
    Dict dict(keys);
    dict.set(&Keys::schema_version, integer(catalog.schema_version))
        .set(&Keys::entries, list_of(catalog.entries, entry_to_py));
    return dict.release();
}

} // namespace brindlex::python
