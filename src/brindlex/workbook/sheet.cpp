// The compact cell store of a sheet and the cell operations of the model.
#include "brindlex/workbook/sheet.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>

namespace brindlex::workbook {

namespace detail {

/// An immutable formula record shared between a sheet and its copies, for
/// the shapes the compact record cannot hold (arrays, data tables, shared
/// anchors, invalid saved results).
struct FormulaBox {
    std::atomic<std::uint32_t> references;
    FormulaCell formula;
};

/// What a compact record keeps of the saved result.
enum class CompactSaved : std::uint8_t { Missing = 0, Blank = 1, Number = 2, Text = 3, Logical = 4, Error = 5 };

enum CompactFlags : std::uint8_t {
    compact_has_text = 1,
    compact_calculate_always = 2,
    compact_shared_follower = 4,
    compact_has_anchor = 8,
    compact_external_text = 16,
};

/// The common formula shapes, a normal formula or a shared-formula follower
/// with a missing or literal saved result, are kept in one allocation with
/// their text: the fields lie in front of the text's block and in its owner
/// bytes, so the record and the FormulaText read from it share one count.
/// A workbook holds hundreds of thousands of them.
inline constexpr std::uint8_t formula_text_kind = 1;

/// The saved number or the saved text's reference, just before the text block.
union CompactSavedValue {
    double number;
    void* text;  // a SharedText reference
};
static_assert(sizeof(CompactSavedValue) == 8);

/// A shared-formula follower's group and anchor, in front of the saved value.
struct CompactFollower {
    std::uint32_t group_index;
    CellAddress anchor;
    std::uint32_t unused;
};
static_assert(sizeof(CompactFollower) == 16);

} // namespace detail

namespace {

using detail::CellRecord;
using detail::CellTag;
using detail::CompactFollower;
using detail::CompactSaved;
using detail::CompactSavedValue;
using detail::FormulaBox;

/// How a formula record's payload is kept, in its `small` byte.
enum class FormulaForm : std::uint8_t { Boxed = 0, Compact = 1 };

FormulaForm formula_form(const CellRecord& record) { return static_cast<FormulaForm>(record.small); }

void* payload_pointer(const CellRecord& record)
{
    void* pointer;
    static_assert(sizeof(pointer) <= sizeof(record.payload));
    std::memcpy(&pointer, record.payload, sizeof(pointer));
    return pointer;
}

void set_payload_pointer(CellRecord& record, void* pointer)
{
    record.payload[0] = record.payload[1] = 0;
    std::memcpy(record.payload, &pointer, sizeof(pointer));
}

double payload_number(const CellRecord& record)
{
    double number;
    std::memcpy(&number, record.payload, sizeof(number));
    return number;
}

const FormulaBox& formula_box(const CellRecord& record) { return *static_cast<const FormulaBox*>(payload_pointer(record)); }

/// The compact form's view of a formula text block: its fields in the owner
/// bytes and in front of it.
struct CompactView {
    const void* block;

    [[nodiscard]] CompactSaved saved() const { return static_cast<CompactSaved>(SharedText::tag_raw(block)[1]); }
    [[nodiscard]] std::uint8_t saved_small() const { return SharedText::tag_raw(block)[2]; }
    [[nodiscard]] std::uint8_t flags() const { return SharedText::tag_raw(block)[3]; }
    [[nodiscard]] const CompactSavedValue& saved_value() const
    {
        return *reinterpret_cast<const CompactSavedValue*>(static_cast<const char*>(block) - sizeof(CompactSavedValue));
    }
    /// The text held elsewhere as well (a SharedText reference), for compact_external_text.
    [[nodiscard]] void* external_text() const
    {
        void* text;
        std::memcpy(&text, static_cast<const char*>(block) - sizeof(CompactSavedValue) - sizeof(void*), sizeof(text));
        return text;
    }
    [[nodiscard]] const CompactFollower& follower() const
    {
        std::size_t external = (flags() & detail::compact_external_text) ? sizeof(void*) : 0;
        return *reinterpret_cast<const CompactFollower*>(static_cast<const char*>(block) - sizeof(CompactSavedValue) -
                                                         external - sizeof(CompactFollower));
    }
};

std::size_t compact_prefix_bytes(std::uint8_t flags)
{
    return sizeof(CompactSavedValue) + ((flags & detail::compact_external_text) ? sizeof(void*) : 0) +
           ((flags & detail::compact_shared_follower) ? sizeof(CompactFollower) : 0);
}

CompactView compact_record(const CellRecord& record) { return CompactView{payload_pointer(record)}; }

SavedResult compact_saved_result(CompactView compact)
{
    switch (compact.saved()) {
    case CompactSaved::Missing: return SavedResultMissing{};
    case CompactSaved::Blank: return CellValue::blank();
    case CompactSaved::Number: return CellValue::number(compact.saved_value().number);
    case CompactSaved::Text:
        SharedText::retain_raw(compact.saved_value().text);
        return CellValue::text(SharedText::from_raw(compact.saved_value().text));
    case CompactSaved::Logical: return CellValue::logical(compact.saved_small() != 0);
    case CompactSaved::Error: return CellValue::error(static_cast<ErrorValue>(compact.saved_small()));
    }
    return SavedResultMissing{};
}

} // namespace

void detail::release_prefixed_text(void* raw) noexcept
{
    CompactView compact{raw};
    if (compact.saved() == CompactSaved::Text)
        SharedText::release_raw(compact.saved_value().text);
    if (compact.flags() & detail::compact_external_text)
        SharedText::release_raw(compact.external_text());
    SharedText::free_prefixed_raw(raw, compact_prefix_bytes(compact.flags()));
}

std::string_view sheet_visibility_text(SheetVisibility visibility)
{
    switch (visibility) {
    case SheetVisibility::Visible: return "visible";
    case SheetVisibility::Hidden: return "hidden";
    case SheetVisibility::VeryHidden: return "very_hidden";
    }
    return "visible";
}

CellValue CellView::value() const
{
    switch (m_record->tag) {
    case CellTag::Number: return CellValue::number(payload_number(*m_record));
    case CellTag::Text: {
        void* raw = payload_pointer(*m_record);
        SharedText::retain_raw(raw);
        return CellValue::text(SharedText::from_raw(raw));
    }
    case CellTag::Logical: return CellValue::logical(m_record->small != 0);
    case CellTag::Error: return CellValue::error(static_cast<ErrorValue>(m_record->small));
    case CellTag::Formula: break;
    }
    assert(false && "a formula cell has no literal value");
    return CellValue::blank();
}

FormulaCell CellView::formula() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (formula_form(*m_record) == FormulaForm::Boxed)
        return formula_box(*m_record).formula;
    CompactView compact = compact_record(*m_record);
    FormulaCell formula{compact_saved_result(compact), std::nullopt, NormalFormula{},
                        (compact.flags() & detail::compact_calculate_always) != 0};
    if (compact.flags() & detail::compact_has_text) {
        // The text is the record's own block (handing it out shares the
        // record) or one held elsewhere too.
        void* text = (compact.flags() & detail::compact_external_text) ? compact.external_text() : payload_pointer(*m_record);
        SharedText::retain_raw(text);
        formula.text = FormulaText(SharedText::from_raw(text));
    }
    if (compact.flags() & detail::compact_shared_follower) {
        const CompactFollower& follower = compact.follower();
        std::optional<CellAddress> anchor;
        if (compact.flags() & detail::compact_has_anchor)
            anchor = follower.anchor;
        formula.kind = SharedFormula{follower.group_index, anchor, std::nullopt};
    }
    return formula;
}

std::optional<std::string_view> CellView::formula_text() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (formula_form(*m_record) == FormulaForm::Boxed) {
        const auto& text = formula_box(*m_record).formula.text;
        if (!text)
            return std::nullopt;
        return text->view();
    }
    CompactView compact = compact_record(*m_record);
    if (!(compact.flags() & detail::compact_has_text))
        return std::nullopt;
    if (compact.flags() & detail::compact_external_text)
        return SharedText::view_raw(compact.external_text());
    return SharedText::view_raw(payload_pointer(*m_record));
}

std::size_t CellView::formula_kind_index() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (formula_form(*m_record) == FormulaForm::Boxed)
        return formula_box(*m_record).formula.kind.index();
    if (compact_record(*m_record).flags() & detail::compact_shared_follower)
        return FormulaKind(std::in_place_type<SharedFormula>).index();
    return FormulaKind(std::in_place_type<NormalFormula>).index();
}

bool CellView::has_compact_formula() const
{
    return is_formula() && formula_form(*m_record) == FormulaForm::Compact;
}

const NumberFormat& CellView::number_format() const { return m_store->m_formats[m_record->format]; }

CellContent CellView::content() const
{
    if (is_formula())
        return formula();
    return value();
}

Cell CellView::to_cell() const { return Cell{content(), number_format(), row(), column()}; }

CellStore::CellStore() : m_formats{NumberFormat{}} {}

CellStore::~CellStore() = default;

CellStore::CellStore(const CellStore& other) = default;

CellStore& CellStore::operator=(const CellStore& other) = default;

CellStore::CellStore(CellStore&& other) noexcept
    : m_records(std::move(other.m_records)),
      m_formats(std::move(other.m_formats)),
      m_format_positions(std::move(other.m_format_positions))
{
    other.m_formats = {NumberFormat{}};
    other.m_format_positions.clear();
}

CellStore& CellStore::operator=(CellStore&& other) noexcept
{
    if (this != &other) {
        m_records = std::move(other.m_records);
        m_formats = std::move(other.m_formats);
        m_format_positions = std::move(other.m_format_positions);
        other.m_formats = {NumberFormat{}};
        other.m_format_positions.clear();
    }
    return *this;
}

void detail::CellPayloads::retain(const CellRecord& record)
{
    switch (record.tag) {
    case CellTag::Text: SharedText::retain_raw(payload_pointer(record)); break;
    case CellTag::Formula:
        if (formula_form(record) == FormulaForm::Compact)
            SharedText::retain_raw(payload_pointer(record));
        else
            static_cast<FormulaBox*>(payload_pointer(record))->references.fetch_add(1, std::memory_order_relaxed);
        break;
    case CellTag::Number:
    case CellTag::Logical:
    case CellTag::Error: break;
    }
}

void detail::CellPayloads::release(const CellRecord& record)
{
    switch (record.tag) {
    case CellTag::Text: SharedText::release_raw(payload_pointer(record)); break;
    case CellTag::Formula: {
        if (formula_form(record) == FormulaForm::Compact) {
            SharedText::release_raw(payload_pointer(record));
            break;
        }
        auto* box = static_cast<FormulaBox*>(payload_pointer(record));
        if (box->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete box;
        break;
    }
    case CellTag::Number:
    case CellTag::Logical:
    case CellTag::Error: break;
    }
}

std::uint32_t CellStore::format_index(const NumberFormat& number_format)
{
    if (number_format == m_formats[0])
        return 0;
    // A sheet uses few formats: finding one among the first few is cheaper
    // than building the map key, which copies the format code.
    std::size_t scanned = std::min<std::size_t>(m_formats.size(), 16);
    for (std::size_t position = 1; position < scanned; ++position) {
        if (m_formats[position] == number_format)
            return static_cast<std::uint32_t>(position);
    }
    auto key = std::make_tuple(number_format.id, number_format.code, number_format.kind);
    auto [position, inserted] = m_format_positions.try_emplace(std::move(key), static_cast<std::uint32_t>(m_formats.size()));
    if (inserted)
        m_formats.push_back(number_format);
    return position->second;
}

CellRecord CellStore::make_record(std::uint32_t row, std::uint32_t column, CellContent content,
                                  const NumberFormat& number_format)
{
    CellRecord record{};
    record.row = row;
    record.column = static_cast<std::uint16_t>(column);
    record.format = format_index(number_format);
    if (auto* formula = std::get_if<FormulaCell>(&content)) {
        record.tag = CellTag::Formula;
        if (void* compact = compact_formula(*formula)) {
            record.small = static_cast<std::uint8_t>(FormulaForm::Compact);
            set_payload_pointer(record, compact);
        } else {
            record.small = static_cast<std::uint8_t>(FormulaForm::Boxed);
            set_payload_pointer(record, new FormulaBox{{1}, std::move(*formula)});
        }
        return record;
    }
    CellValue& value = std::get<CellValue>(content);
    switch (value.kind()) {
    case CellValueKind::Number: {
        record.tag = CellTag::Number;
        double number = value.as_number();
        std::memcpy(record.payload, &number, sizeof(number));
        break;
    }
    case CellValueKind::Text: {
        record.tag = CellTag::Text;
        SharedText text = value.as_text();
        set_payload_pointer(record, text.into_raw());
        break;
    }
    case CellValueKind::Logical:
        record.tag = CellTag::Logical;
        record.small = value.as_logical() ? 1 : 0;
        break;
    case CellValueKind::Error:
        record.tag = CellTag::Error;
        record.small = static_cast<std::uint8_t>(value.as_error());
        break;
    case CellValueKind::Blank: assert(false && "a blank literal is never stored"); break;
    }
    return record;
}

void* CellStore::compact_formula(FormulaCell& formula)
{
    const auto* shared = std::get_if<SharedFormula>(&formula.kind);
    bool follower = shared && !shared->range;
    if (!follower && !std::holds_alternative<NormalFormula>(formula.kind))
        return nullptr;
    if (std::holds_alternative<SavedResultInvalid>(formula.saved_result))
        return nullptr;
    std::uint8_t flags = 0;
    if (follower) {
        flags |= detail::compact_shared_follower;
        if (shared->anchor)
            flags |= detail::compact_has_anchor;
    }
    if (formula.calculate_always)
        flags |= detail::compact_calculate_always;
    if (formula.text)
        flags |= detail::compact_has_text;
    CompactSaved saved = CompactSaved::Missing;
    std::uint8_t saved_small = 0;
    CompactSavedValue saved_value{};
    if (const auto* value = std::get_if<CellValue>(&formula.saved_result)) {
        switch (value->kind()) {
        case CellValueKind::Blank: saved = CompactSaved::Blank; break;
        case CellValueKind::Number:
            saved = CompactSaved::Number;
            saved_value.number = value->as_number();
            break;
        case CellValueKind::Text: saved = CompactSaved::Text; break;
        case CellValueKind::Logical:
            saved = CompactSaved::Logical;
            saved_small = value->as_logical() ? 1 : 0;
            break;
        case CellValueKind::Error:
            saved = CompactSaved::Error;
            saved_small = static_cast<std::uint8_t>(value->as_error());
            break;
        }
    }
    CompactFollower follower_fields{};
    if (follower) {
        follower_fields.group_index = shared->group_index;
        if (shared->anchor)
            follower_fields.anchor = *shared->anchor;
    }

    // A formula read from another compact cell and stored unchanged (a copied
    // cell) keeps that cell's block instead of copying its text.
    if (formula.text) {
        void* given = formula.text->m_text.into_raw();
        const std::uint8_t* tag = given ? SharedText::tag_raw(given) : nullptr;
        if (tag && tag[0] == detail::formula_text_kind && tag[1] == static_cast<std::uint8_t>(saved) &&
            tag[2] == saved_small && tag[3] == flags) {
            CompactView existing{given};
            bool same_value = true;
            if (saved == CompactSaved::Number)
                same_value = std::bit_cast<std::uint64_t>(existing.saved_value().number) ==
                             std::bit_cast<std::uint64_t>(saved_value.number);
            else if (saved == CompactSaved::Text)
                same_value = SharedText::view_raw(existing.saved_value().text) ==
                             std::get<CellValue>(formula.saved_result).as_text().view();
            if (follower)
                same_value = same_value && existing.follower().group_index == follower_fields.group_index &&
                             existing.follower().anchor == follower_fields.anchor;
            if (same_value)
                return given;  // the formula's own reference becomes the record's
        }
        formula.text->m_text = SharedText::from_raw(given);
    }
    // A plain text that others hold too (a shared formula's anchor, a
    // caller's) stays shared rather than copied into the block.
    void* external = nullptr;
    if (formula.text && formula.text->m_text.use_count() > 1) {
        void* given = formula.text->m_text.into_raw();
        if (SharedText::tag_raw(given)[0] == 0) {
            external = given;  // the formula's own reference becomes the record's
            flags |= detail::compact_external_text;
        } else {
            formula.text->m_text = SharedText::from_raw(given);
        }
    }

    std::string_view text = formula.text && !external ? formula.text->view() : std::string_view();
    std::size_t prefix = compact_prefix_bytes(flags);
    void* block = SharedText::allocate_prefixed_raw(text, prefix, detail::formula_text_kind);
    std::uint8_t* tag = SharedText::tag_raw(block);
    tag[1] = static_cast<std::uint8_t>(saved);
    tag[2] = saved_small;
    tag[3] = flags;
    char* front = static_cast<char*>(block) - prefix;
    if (follower)
        new (front) CompactFollower(follower_fields);
    if (saved == CompactSaved::Text)
        saved_value.text = SharedText(std::get<CellValue>(formula.saved_result).as_text()).into_raw();
    new (static_cast<char*>(block) - sizeof(CompactSavedValue)) CompactSavedValue(saved_value);
    if (external)
        std::memcpy(static_cast<char*>(block) - sizeof(CompactSavedValue) - sizeof(void*), &external, sizeof(external));
    return block;
}

std::optional<CellView> CellStore::find(std::uint32_t row, std::uint32_t column) const
{
    const CellRecord* record = m_records.find(cell_key(row, column));
    if (!record)
        return std::nullopt;
    return CellView(this, record);
}

bool CellStore::contains(std::uint32_t row, std::uint32_t column) const
{
    return m_records.find(cell_key(row, column)) != nullptr;
}

void CellStore::set(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    CellRecord record = make_record(row, column, std::move(content), number_format);
    auto [slot, inserted] = m_records.insert(record.key(), record);
    if (!inserted) {
        detail::CellPayloads::release(*slot);
        *slot = record;
    }
}

bool CellStore::insert(std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    if (contains(row, column))
        return false;
    CellRecord record = make_record(row, column, std::move(content), number_format);
    m_records.insert(record.key(), record);
    return true;
}

void CellStore::append_cells(CellStore&& later)
{
    std::vector<std::uint32_t> positions(later.m_formats.size());
    for (std::size_t position = 0; position < positions.size(); ++position)
        positions[position] = format_index(later.m_formats[position]);
    // Each record's references are taken once more here and given back when
    // `later` lets its blocks go.
    later.m_records.for_each([&](const CellRecord& record) {
        CellRecord moved = record;
        moved.format = positions[record.format];
        detail::CellPayloads::retain(moved);
        auto [slot, inserted] = m_records.insert(moved.key(), moved);
        assert(inserted && "the later cells come after this store's");
        (void)slot;
        (void)inserted;
    });
    later.m_records.clear();
}

bool CellStore::remove(std::uint32_t row, std::uint32_t column)
{
    CellRecord removed;
    if (!m_records.erase(cell_key(row, column), removed))
        return false;
    detail::CellPayloads::release(removed);
    return true;
}

bool operator==(const CellStore& left, const CellStore& right)
{
    if (left.size() != right.size())
        return false;
    std::vector<Cell> left_cells;
    left_cells.reserve(left.size());
    left.for_each([&](CellView cell) { left_cells.push_back(cell.to_cell()); });
    std::size_t index = 0;
    bool equal = true;
    right.for_each([&](CellView cell) {
        if (equal && !(left_cells[index] == cell.to_cell()))
            equal = false;
        ++index;
    });
    return equal;
}

CellKeySet::CellKeySet(const CellKeySet& other) = default;

CellKeySet& CellKeySet::operator=(const CellKeySet& other) = default;

bool operator==(const CellKeySet& left, const CellKeySet& right)
{
    if (left.size() != right.size())
        return false;
    std::vector<std::uint64_t> keys;
    keys.reserve(left.size());
    left.for_each([&](std::uint32_t row, std::uint32_t column) { keys.push_back(cell_key(row, column)); });
    std::size_t index = 0;
    bool equal = true;
    right.for_each([&](std::uint32_t row, std::uint32_t column) { equal = equal && keys[index++] == cell_key(row, column); });
    return equal;
}

Sheet new_sheet(SheetId id, SheetName name, SheetVisibility visibility)
{
    Sheet sheet;
    sheet.id = id;
    sheet.name = std::move(name);
    sheet.visibility = visibility;
    return sheet;
}

std::optional<Cell> cell_at(const Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    auto cell = sheet.cells.find(row, column);
    if (!cell)
        return std::nullopt;
    return cell->to_cell();
}

void set_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column, CellContent content, const NumberFormat& number_format)
{
    if (const auto* value = std::get_if<CellValue>(&content); value && value->kind() == CellValueKind::Blank) {
        remove_cell(sheet, row, column);
        return;
    }
    bool formula = std::holds_alternative<FormulaCell>(content);
    sheet.cells.set(row, column, std::move(content), number_format);
    if (formula)
        sheet.formula_cells.insert(row, column);
    else
        sheet.formula_cells.remove(row, column);
}

bool remove_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column)
{
    sheet.formula_cells.remove(row, column);
    return sheet.cells.remove(row, column);
}

std::expected<void, ValidationError> insert_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                 CellContent content, const NumberFormat& number_format)
{
    if (sheet.cells.contains(row, column))
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateCell, row, column));
    if (const auto* value = std::get_if<CellValue>(&content); value && value->kind() == CellValueKind::Blank)
        return {};
    UsedRange& bounds = sheet.used_range;
    bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, row) : row;
    bounds.first_column = bounds.first_column ? std::min(*bounds.first_column, column) : column;
    bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, row) : row;
    bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, column) : column;
    bool formula = std::holds_alternative<FormulaCell>(content);
    sheet.cells.insert(row, column, std::move(content), number_format);
    if (formula)
        sheet.formula_cells.insert(row, column);
    return {};
}

void used_range(Sheet& sheet)
{
    UsedRange bounds;
    if (auto stored = sheet.cells.bounds())
        bounds = UsedRange{stored->first_row, stored->first_column, stored->last_row, stored->last_column};
    sheet.used_range = bounds;
}

} // namespace brindlex::workbook
