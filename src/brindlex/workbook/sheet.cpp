// The compact cell store of a sheet and the cell operations of the model.
#include "brindlex/workbook/sheet.h"

#include "brindlex/workbook/detail/formula_record.h"
#include "brindlex/workbook/detail/formula_template.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace brindlex::workbook {

namespace detail {

/// An immutable formula record shared between a sheet and its copies, for
/// the shapes the compact record cannot hold (arrays, data tables, shared
/// anchors, invalid saved results).
struct FormulaBox {
    std::atomic<std::uint32_t> references;
    FormulaCell formula;
};

/// What a compact record keeps of the saved result: a text is either a
/// reference to one held elsewhere too (Text) or characters inside the block.
enum class CompactSaved : std::uint8_t { Missing, Blank, Number, Text, InlineText, Logical, Error };
inline constexpr std::uint8_t compact_saved_count = 7;
/// Where the formula text lies: none, the record's own block, or a text that
/// others hold too (pointed to rather than copied).
enum class CompactText : std::uint8_t { None, Own, External };
inline constexpr std::uint8_t compact_text_count = 3;
/// Whether the formula follows a shared-formula anchor, and whether it names it.
enum class CompactFollowing : std::uint8_t { None, Follower, FollowerWithAnchor };
inline constexpr std::uint8_t compact_following_count = 3;

/// The common formula shapes, a normal formula or a shared-formula follower
/// with a missing or literal saved result, are kept in one allocation with
/// their text: the shape is the text block's kind, the fields lie in front of
/// it and a saved text after it, so the record, the FormulaText and the saved
/// text read from it share the one allocation. A workbook holds hundreds of
/// thousands of them.
struct CompactShape {
    CompactSaved saved = CompactSaved::Missing;
    CompactText text = CompactText::None;
    CompactFollowing following = CompactFollowing::None;
    bool calculate_always = false;
};

/// The first text-block kind of a compact formula; one kind per shape follows it.
inline constexpr std::uint8_t first_formula_kind = 0x80;
inline constexpr std::size_t compact_shape_count =
    std::size_t{compact_saved_count} * compact_following_count * compact_text_count * 2;
static_assert(first_formula_kind + compact_shape_count <= 256);
/// The kind of a saved text inside a formula's block: its last holder frees the block.
inline constexpr std::uint8_t saved_text_kind = SharedText::first_store_kind;
static_assert(saved_text_kind < first_formula_kind);

constexpr std::uint8_t compact_kind(CompactShape shape)
{
    std::size_t code = static_cast<std::size_t>(shape.saved);
    code = code * compact_following_count + static_cast<std::size_t>(shape.following);
    code = code * compact_text_count + static_cast<std::size_t>(shape.text);
    code = code * 2 + (shape.calculate_always ? 1 : 0);
    return static_cast<std::uint8_t>(first_formula_kind + code);
}

constexpr std::array<CompactShape, compact_shape_count> compact_shapes = [] {
    std::array<CompactShape, compact_shape_count> shapes{};
    for (std::size_t code = 0; code < compact_shape_count; ++code) {
        std::size_t rest = code;
        CompactShape& shape = shapes[code];
        shape.calculate_always = rest % 2 != 0;
        rest /= 2;
        shape.text = static_cast<CompactText>(rest % compact_text_count);
        rest /= compact_text_count;
        shape.following = static_cast<CompactFollowing>(rest % compact_following_count);
        shape.saved = static_cast<CompactSaved>(rest / compact_following_count);
    }
    return shapes;
}();

/// A follower's group and anchor, in front of the external text and saved value.
struct CompactFollower {
    std::uint32_t group_index = 0;
    CellAddress anchor;
};
static_assert(sizeof(CompactFollower) == 12);

} // namespace detail

namespace {

using detail::CellRecord;
using detail::CellTag;
using detail::CompactFollower;
using detail::CompactFollowing;
using detail::CompactSaved;
using detail::CompactShape;
using detail::CompactText;
using detail::FormulaBox;
using detail::FormulaForm;
using detail::formula_form;
using detail::payload_pointer;
using detail::record_template;
using detail::set_payload_pointer;

double payload_number(const CellRecord& record)
{
    double number;
    std::memcpy(&number, record.payload, sizeof(number));
    return number;
}

const FormulaBox& formula_box(const CellRecord& record) { return *static_cast<const FormulaBox*>(payload_pointer(record)); }

/// The saved number, the logical or error byte, or the reference to a saved
/// text held elsewhere too, just in front of the block.
std::size_t saved_slot_bytes(CompactSaved saved)
{
    switch (saved) {
    case CompactSaved::Number:
    case CompactSaved::Text:
    case CompactSaved::Logical:
    case CompactSaved::Error: return 8;
    case CompactSaved::Missing:
    case CompactSaved::Blank:
    case CompactSaved::InlineText: return 0;
    }
    return 0;
}

std::size_t external_bytes(CompactText text) { return text == CompactText::External ? sizeof(void*) : 0; }

std::size_t follower_bytes(CompactFollowing following)
{
    return following == CompactFollowing::None ? 0 : sizeof(CompactFollower);
}

/// Everything in front of the text block, front to back: follower, external
/// text, saved slot. Each is a multiple of 4, so the block stays 4-aligned.
std::size_t compact_prefix_bytes(CompactShape shape)
{
    return follower_bytes(shape.following) + external_bytes(shape.text) + saved_slot_bytes(shape.saved);
}

/// Where a saved text inside the block lies: after the formula text, padded to
/// 4 bytes, behind the 4-byte distance from it back to the allocation's start.
std::size_t inline_saved_offset(std::size_t own_text_bytes)
{
    return SharedText::header_bytes + ((own_text_bytes + 3) & ~std::size_t{3}) + sizeof(std::uint32_t);
}

template <typename Field>
Field read_field(const void* at)
{
    Field field;
    std::memcpy(&field, at, sizeof(field));
    return field;
}

/// The compact form's view of a formula's text block: the shape in its kind,
/// the fields in front of it and a saved text after it.
struct CompactView {
    explicit CompactView(const void* raw)
        : block(static_cast<const char*>(raw)),
          shape(detail::compact_shapes[SharedText::kind_raw(raw) - detail::first_formula_kind])
    {
    }
    const char* block;
    CompactShape shape;

    [[nodiscard]] const char* saved_slot() const { return block - saved_slot_bytes(shape.saved); }
    [[nodiscard]] double saved_number() const { return read_field<double>(saved_slot()); }
    [[nodiscard]] std::uint8_t saved_small() const { return read_field<std::uint8_t>(saved_slot()); }
    /// The saved text's reference (Text or InlineText).
    [[nodiscard]] void* saved_text() const
    {
        if (shape.saved == CompactSaved::InlineText)
            return const_cast<char*>(block) + inline_saved_offset(SharedText::view_raw(block).size());
        return read_field<void*>(saved_slot());
    }
    [[nodiscard]] void* external_text() const
    {
        return read_field<void*>(saved_slot() - external_bytes(shape.text));
    }
    [[nodiscard]] CompactFollower follower() const
    {
        return read_field<CompactFollower>(saved_slot() - external_bytes(shape.text) - sizeof(CompactFollower));
    }
    /// The formula text's reference, null without one: the block itself or the external text.
    [[nodiscard]] void* text() const
    {
        switch (shape.text) {
        case CompactText::None: return nullptr;
        case CompactText::Own: return const_cast<char*>(block);
        case CompactText::External: return external_text();
        }
        return nullptr;
    }
};

CompactView compact_record(const CellRecord& record) { return CompactView(payload_pointer(record)); }

SavedResult compact_saved_result(const CompactView& compact)
{
    switch (compact.shape.saved) {
    case CompactSaved::Missing: return SavedResultMissing{};
    case CompactSaved::Blank: return CellValue::blank();
    case CompactSaved::Number: return CellValue::number(compact.saved_number());
    case CompactSaved::Text:
    case CompactSaved::InlineText: {
        void* text = compact.saved_text();
        SharedText::retain_raw(text);
        return CellValue::text(SharedText::from_raw(text));
    }
    case CompactSaved::Logical: return CellValue::logical(compact.saved_small() != 0);
    case CompactSaved::Error: return CellValue::error(static_cast<ErrorValue>(compact.saved_small()));
    }
    return SavedResultMissing{};
}

/// What goes into a new compact block.
struct CompactFields {
    CompactShape shape;
    double number = 0;
    std::uint8_t small = 0;
    SharedText saved_text;  // the block takes this reference, for CompactSaved::Text
    std::string_view inline_saved_text;
    std::string_view own_text;
    SharedText external_text;  // the block takes this reference, for CompactText::External
    CompactFollower follower;
};

/// Allocates before it takes the fields' references, so a failed
/// allocation leaves them with the fields.
void* build_compact_block(CompactFields& fields)
{
    const CompactShape shape = fields.shape;
    const std::size_t prefix = compact_prefix_bytes(shape);
    std::size_t bytes = prefix + SharedText::header_bytes + fields.own_text.size();
    if (shape.saved == CompactSaved::InlineText)
        bytes = prefix + inline_saved_offset(fields.own_text.size()) + SharedText::header_bytes +
                fields.inline_saved_text.size();
    auto* memory = static_cast<char*>(::operator new(bytes));
    char* at = memory;
    if (shape.following != CompactFollowing::None) {
        std::memcpy(at, &fields.follower, sizeof(fields.follower));
        at += sizeof(fields.follower);
    }
    if (shape.text == CompactText::External) {
        void* external = fields.external_text.into_raw();
        std::memcpy(at, &external, sizeof(external));
        at += sizeof(external);
    }
    switch (shape.saved) {
    case CompactSaved::Number: std::memcpy(at, &fields.number, sizeof(fields.number)); break;
    case CompactSaved::Text: {
        void* saved = fields.saved_text.into_raw();
        std::memcpy(at, &saved, sizeof(saved));
        break;
    }
    case CompactSaved::Logical:
    case CompactSaved::Error:
        std::memset(at, 0, 8);
        *at = static_cast<char>(fields.small);
        break;
    case CompactSaved::Missing:
    case CompactSaved::Blank:
    case CompactSaved::InlineText: break;
    }
    void* block = SharedText::place_raw(memory + prefix, fields.own_text, detail::compact_kind(shape));
    if (shape.saved == CompactSaved::InlineText) {
        const std::size_t offset = prefix + inline_saved_offset(fields.own_text.size());
        // The padding after the formula text is zeroed so the block's bytes are all defined.
        std::memset(memory + prefix + SharedText::header_bytes + fields.own_text.size(), 0,
                    offset - sizeof(std::uint32_t) - prefix - SharedText::header_bytes - fields.own_text.size());
        const auto back = static_cast<std::uint32_t>(offset);
        std::memcpy(memory + offset - sizeof(back), &back, sizeof(back));
        (void)SharedText::place_raw(memory + offset, fields.inline_saved_text, detail::saved_text_kind);
    }
    return block;
}

/// Whether a compact record holds what the fields and saved text describe,
/// for a formula read from it and stored again.
bool same_compact_record(const CompactView& existing, const CompactFields& fields, const SharedText* saved_text)
{
    const CompactShape& ours = fields.shape;
    if (existing.shape.text != CompactText::Own || existing.shape.following != ours.following ||
        existing.shape.calculate_always != ours.calculate_always)
        return false;
    if (ours.following != CompactFollowing::None) {
        const CompactFollower follower = existing.follower();
        if (follower.group_index != fields.follower.group_index)
            return false;
        if (ours.following == CompactFollowing::FollowerWithAnchor && !(follower.anchor == fields.follower.anchor))
            return false;
    }
    auto is_text = [](CompactSaved saved) { return saved == CompactSaved::Text || saved == CompactSaved::InlineText; };
    if (is_text(existing.shape.saved) || is_text(ours.saved))
        return is_text(existing.shape.saved) && is_text(ours.saved) &&
               SharedText::view_raw(existing.saved_text()) == saved_text->view();
    if (existing.shape.saved != ours.saved)
        return false;
    switch (ours.saved) {
    case CompactSaved::Number:
        return std::bit_cast<std::uint64_t>(existing.saved_number()) == std::bit_cast<std::uint64_t>(fields.number);
    case CompactSaved::Logical:
    case CompactSaved::Error: return existing.saved_small() == fields.small;
    case CompactSaved::Missing:
    case CompactSaved::Blank:
    case CompactSaved::Text:
    case CompactSaved::InlineText: return true;
    }
    return true;
}

} // namespace

void detail::release_store_text(void* raw) noexcept
{
    if (SharedText::kind_raw(raw) == saved_text_kind) {
        // The formula record around this saved text was given back before it:
        // its last holder frees the allocation.
        auto back = read_field<std::uint32_t>(static_cast<char*>(raw) - sizeof(std::uint32_t));
        ::operator delete(static_cast<char*>(raw) - back);
        return;
    }
    CompactView compact(raw);
    if (compact.shape.text == CompactText::External)
        SharedText::release_raw(compact.external_text());
    switch (compact.shape.saved) {
    case CompactSaved::Text: SharedText::release_raw(compact.saved_text()); break;
    case CompactSaved::InlineText:
        // The saved text holds the allocation as long as anyone reads it.
        SharedText::release_raw(compact.saved_text());
        return;
    case CompactSaved::Missing:
    case CompactSaved::Blank:
    case CompactSaved::Number:
    case CompactSaved::Logical:
    case CompactSaved::Error: break;
    }
    ::operator delete(static_cast<char*>(raw) - compact_prefix_bytes(compact.shape));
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
    if (formula_form(*m_record) == FormulaForm::Template) {
        const detail::FormulaTemplate& shared = record_template(*m_record);
        std::string text;
        shared.write_text_at(m_record->row, m_record->column, text);
        // A text that moves to itself is handed out as the template's own
        // characters, which a group's template shares with its anchor.
        if (text == shared.text.view())
            return FormulaCell{shared.saved, FormulaText(shared.text), shared.kind, false};
        return FormulaCell{shared.saved, FormulaText(SharedText(text)), shared.kind, false};
    }
    CompactView compact = compact_record(*m_record);
    FormulaCell formula{compact_saved_result(compact), std::nullopt, NormalFormula{}, compact.shape.calculate_always};
    // The text is the record's own block (handing it out shares the record)
    // or one held elsewhere too.
    if (void* text = compact.text()) {
        SharedText::retain_raw(text);
        formula.text = FormulaText(SharedText::from_raw(text));
    }
    if (compact.shape.following != CompactFollowing::None) {
        const CompactFollower follower = compact.follower();
        std::optional<CellAddress> anchor;
        if (compact.shape.following == CompactFollowing::FollowerWithAnchor)
            anchor = follower.anchor;
        formula.kind = SharedFormula{follower.group_index, anchor, std::nullopt};
    }
    return formula;
}

std::optional<std::string_view> CellView::formula_text(std::string& buffer) const
{
    assert(is_formula() && "a literal cell has no formula");
    if (formula_form(*m_record) == FormulaForm::Template) {
        record_template(*m_record).write_text_at(m_record->row, m_record->column, buffer);
        return std::string_view(buffer);
    }
    if (formula_form(*m_record) == FormulaForm::Boxed) {
        const auto& text = formula_box(*m_record).formula.text;
        if (!text)
            return std::nullopt;
        return text->view();
    }
    CompactView compact = compact_record(*m_record);
    if (compact.shape.text == CompactText::None)
        return std::nullopt;
    return SharedText::view_raw(compact.text());
}

std::size_t CellView::formula_kind_index() const
{
    assert(is_formula() && "a literal cell has no formula");
    if (formula_form(*m_record) == FormulaForm::Boxed)
        return formula_box(*m_record).formula.kind.index();
    if (formula_form(*m_record) == FormulaForm::Template)
        return record_template(*m_record).kind.index();
    if (compact_record(*m_record).shape.following != CompactFollowing::None)
        return FormulaKind(std::in_place_type<SharedFormula>).index();
    return FormulaKind(std::in_place_type<NormalFormula>).index();
}

bool CellView::has_compact_formula() const
{
    return is_formula() && formula_form(*m_record) != FormulaForm::Boxed;
}

bool CellView::shares_formula_template() const
{
    return is_formula() && formula_form(*m_record) == FormulaForm::Template;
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

void detail::TemplateCandidatesRelease::operator()(TemplateCandidates* candidates) const noexcept
{
    delete candidates;
}

CellStore::CellStore(const CellStore& other)
    : m_records(other.m_records),
      m_formats(other.m_formats),
      m_format_positions(other.m_format_positions),
      m_last_format(other.m_last_format),
      m_revisions(other.m_revisions),
      m_kept(other.m_kept)
{
}

CellStore& CellStore::operator=(const CellStore& other)
{
    if (this != &other) {
        m_records = other.m_records;
        m_template_candidates.reset();
        m_formats = other.m_formats;
        m_format_positions = other.m_format_positions;
        m_last_format = other.m_last_format;
        m_revisions = other.m_revisions;
        m_kept = other.m_kept;
    }
    return *this;
}

CellStore::CellStore(CellStore&& other) noexcept
    : m_records(std::move(other.m_records)),
      m_template_candidates(std::move(other.m_template_candidates)),
      m_formats(std::move(other.m_formats)),
      m_format_positions(std::move(other.m_format_positions)),
      m_last_format(other.m_last_format),
      m_revisions(std::move(other.m_revisions)),
      m_kept(std::move(other.m_kept))
{
    other.m_formats = {NumberFormat{}};
    other.m_format_positions.clear();
    other.m_last_format = 0;
}

CellStore& CellStore::operator=(CellStore&& other) noexcept
{
    if (this != &other) {
        m_records = std::move(other.m_records);
        m_template_candidates = std::move(other.m_template_candidates);
        m_formats = std::move(other.m_formats);
        m_format_positions = std::move(other.m_format_positions);
        m_last_format = other.m_last_format;
        m_revisions = std::move(other.m_revisions);
        m_kept = std::move(other.m_kept);
        other.m_formats = {NumberFormat{}};
        other.m_format_positions.clear();
        other.m_last_format = 0;
    }
    return *this;
}

void detail::CellPayloads::retain_reference(const CellRecord& record)
{
    switch (record.tag) {
    case CellTag::Text: SharedText::retain_raw(payload_pointer(record)); break;
    case CellTag::Formula:
        if (formula_form(record) == FormulaForm::Compact)
            SharedText::retain_raw(payload_pointer(record));
        else if (formula_form(record) == FormulaForm::Template)
            record_template(record).retain();
        else
            static_cast<FormulaBox*>(payload_pointer(record))->references.fetch_add(1, std::memory_order_relaxed);
        break;
    case CellTag::Number:
    case CellTag::Logical:
    case CellTag::Error: break;
    }
}

void detail::CellPayloads::release_reference(const CellRecord& record)
{
    switch (record.tag) {
    case CellTag::Text: SharedText::release_raw(payload_pointer(record)); break;
    case CellTag::Formula: {
        if (formula_form(record) == FormulaForm::Compact) {
            SharedText::release_raw(payload_pointer(record));
            break;
        }
        if (formula_form(record) == FormulaForm::Template) {
            record_template(record).release();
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
    // Cells come in runs of one format (a column of dates, a block of one
    // style): the position given last is tried first, so a run costs one
    // comparison. Formats are distinct, so a match is the position the search
    // would find. The id and kind reject most other formats before the whole
    // format is compared, and a miss goes on to the search at once.
    assert(m_last_format < m_formats.size() && "the last position is one of this store's formats");
    const NumberFormat& last = m_formats[m_last_format];
    if (last.id != number_format.id || last.kind != number_format.kind || !(last == number_format))
        return find_format_index(number_format);
    return m_last_format;
}

// Remembers the position it gives as the one format_index tries first.
std::uint32_t CellStore::find_format_index(const NumberFormat& number_format)
{
    if (number_format == m_formats[0])
        return m_last_format = 0;
    // A sheet uses few formats: finding one among the first few is cheaper
    // than building the map key, which copies the format code.
    std::size_t scanned = std::min<std::size_t>(m_formats.size(), 16);
    for (std::size_t position = 1; position < scanned; ++position) {
        if (m_formats[position] == number_format)
            return m_last_format = static_cast<std::uint32_t>(position);
    }
    auto key = std::make_tuple(number_format.id, number_format.code, number_format.kind);
    auto [position, inserted] = m_format_positions.try_emplace(std::move(key), static_cast<std::uint32_t>(m_formats.size()));
    if (inserted)
        m_formats.push_back(number_format);
    return m_last_format = position->second;
}

CellRecord CellStore::make_record(std::uint32_t row, std::uint32_t column, CellContent content,
                                  const NumberFormat& number_format, std::optional<std::string_view> buffered_text)
{
    CellRecord record{};
    record.row = row;
    record.column = static_cast<std::uint16_t>(column);
    record.format = format_index(number_format);
    if (auto* formula = std::get_if<FormulaCell>(&content)) {
        record.tag = CellTag::Formula;
        make_formula_record(record, *formula, buffered_text);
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

void CellStore::make_formula_record(CellRecord& record, FormulaCell& formula,
                                    std::optional<std::string_view> buffered_text)
{
    // A formula whose text is its column's candidate's moved shares that
    // candidate's template; one that does not becomes the candidate.
    if (!m_template_candidates)
        m_template_candidates.reset(new detail::TemplateCandidates());
    m_template_candidates->offered(record.key());
    const bool may_join = detail::may_join_template(formula, buffered_text);
    if (may_join) {
        const std::string_view text = formula.text ? formula.text->view() : *buffered_text;
        detail::FormulaTemplate* shared = m_template_candidates->joined(record.row, record.column, formula, text);
        if (shared == nullptr)
            shared = group_template(record, formula, text);
        if (shared != nullptr) {
            record.small = static_cast<std::uint8_t>(FormulaForm::Template);
            set_payload_pointer(record, shared);
            return;
        }
    }
    // What the candidate keeps of the formula, taken before the record does.
    FormulaCell noted;
    if (may_join) {
        noted.kind = formula.kind;
        noted.saved_result = formula.saved_result;
    }
    if (void* compact = compact_formula(formula, buffered_text)) {
        record.small = static_cast<std::uint8_t>(FormulaForm::Compact);
        set_payload_pointer(record, compact);
        if (may_join)
            m_template_candidates->note(record.row, record.column, SharedText::view_raw(CompactView(compact).text()),
                                       noted);
        return;
    }
    if (buffered_text)
        formula.text = FormulaText(SharedText(*buffered_text));
    record.small = static_cast<std::uint8_t>(FormulaForm::Boxed);
    set_payload_pointer(record, new FormulaBox{{1}, std::move(formula)});
}

void* CellStore::compact_formula(FormulaCell& formula, std::optional<std::string_view> buffered_text)
{
    const auto* shared = std::get_if<SharedFormula>(&formula.kind);
    bool follower = shared && !shared->range;
    if (!follower && !std::holds_alternative<NormalFormula>(formula.kind))
        return nullptr;
    if (std::holds_alternative<SavedResultInvalid>(formula.saved_result))
        return nullptr;
    CompactFields fields;
    CompactShape& shape = fields.shape;
    shape.calculate_always = formula.calculate_always;
    if (follower) {
        shape.following = shared->anchor ? CompactFollowing::FollowerWithAnchor : CompactFollowing::Follower;
        fields.follower.group_index = shared->group_index;
        if (shared->anchor)
            fields.follower.anchor = *shared->anchor;
    }
    const SharedText* saved_text = nullptr;
    if (const auto* value = std::get_if<CellValue>(&formula.saved_result)) {
        switch (value->kind()) {
        case CellValueKind::Blank: shape.saved = CompactSaved::Blank; break;
        case CellValueKind::Number:
            shape.saved = CompactSaved::Number;
            fields.number = value->as_number();
            break;
        case CellValueKind::Text:
            // A text only this result holds moves into the block; one that
            // others hold too (a shared string's) stays shared.
            saved_text = &value->as_text();
            shape.saved = saved_text->use_count() == 1 && saved_text->size() < SharedText::long_text_bytes
                              ? CompactSaved::InlineText
                              : CompactSaved::Text;
            break;
        case CellValueKind::Logical:
            shape.saved = CompactSaved::Logical;
            fields.small = value->as_logical() ? 1 : 0;
            break;
        case CellValueKind::Error:
            shape.saved = CompactSaved::Error;
            fields.small = static_cast<std::uint8_t>(value->as_error());
            break;
        }
    }

    // A formula read from another compact cell and stored unchanged (a copied
    // cell) keeps that cell's block instead of copying its text.
    SharedText given;
    if (formula.text) {
        given = std::move(formula.text->m_text);
        formula.text.reset();
        if (!given.empty() && SharedText::kind_raw(given.raw_view()) >= detail::first_formula_kind &&
            same_compact_record(CompactView(given.raw_view()), fields, saved_text))
            return given.into_raw();  // the formula's own reference becomes the record's
    }

    if (!given.empty()) {
        // A plain text that others hold too (a shared formula's anchor, a
        // caller's) stays shared rather than copied into the block, and so
        // does one too long for the block's size field.
        bool plain = SharedText::kind_raw(given.raw_view()) < SharedText::first_store_kind;
        if (plain && (given.use_count() > 1 || given.size() >= SharedText::long_text_bytes)) {
            shape.text = CompactText::External;
            fields.external_text = std::move(given);
        } else {
            shape.text = CompactText::Own;
            fields.own_text = given.view();
        }
    } else if (buffered_text) {
        if (buffered_text->size() >= SharedText::long_text_bytes) {
            shape.text = CompactText::External;
            fields.external_text = SharedText(*buffered_text);
        } else {
            shape.text = CompactText::Own;
            fields.own_text = *buffered_text;
        }
    }
    if (shape.saved == CompactSaved::InlineText)
        fields.inline_saved_text = saved_text->view();
    else if (shape.saved == CompactSaved::Text)
        fields.saved_text = *saved_text;
    return build_compact_block(fields);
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
    touch(record, inserted ? nullptr : slot);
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
    touch(record);
    m_records.insert(record.key(), record);
    return true;
}

bool CellStore::insert_formula(std::uint32_t row, std::uint32_t column, FormulaCell formula, std::string_view text,
                               const NumberFormat& number_format)
{
    assert(!formula.text && "the text comes as characters");
    if (contains(row, column))
        return false;
    CellRecord record = make_record(row, column, std::move(formula), number_format, text);
    touch(record);
    m_records.insert(record.key(), record);
    return true;
}

std::optional<CellStore::Bounds> CellStore::append_run_of(const CellStore& other, CellAddress first, CellAddress last,
                                                          std::vector<std::uint32_t>& positions)
{
    // Formats new to this store are added as their first copied cells meet them.
    if (positions.size() < other.m_formats.size())
        positions.resize(other.m_formats.size(), UINT32_MAX);
    std::optional<Bounds> copied;
    const std::uint64_t last_key = cell_key(last.row, last.column);
    other.m_records.for_each_from(cell_key(first.row, first.column), [&](const CellRecord& record) {
        if (record.key() > last_key)
            return false;
        CellRecord copy = record;
        std::uint32_t& position = positions[record.format];
        if (position == UINT32_MAX)
            position = format_index(other.m_formats[record.format]);
        copy.format = position;
        detail::CellPayloads::retain(copy);
        touch(copy);
        auto [slot, inserted] = m_records.insert(copy.key(), copy);
        assert(inserted && "the copied cells come after this store's");
        (void)slot;
        (void)inserted;
        if (!copied)
            copied = Bounds{record.row, record.column, record.row, record.column};
        copied->first_column = std::min(copied->first_column, static_cast<std::uint32_t>(record.column));
        copied->last_column = std::max(copied->last_column, static_cast<std::uint32_t>(record.column));
        copied->last_row = record.row;
        return true;
    });
    return copied;
}

bool CellStore::remove(std::uint32_t row, std::uint32_t column)
{
    CellRecord removed;
    if (!m_records.erase(cell_key(row, column), removed))
        return false;
    touch(removed);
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

void widen_used_range(UsedRange& bounds, std::uint32_t row, std::uint32_t column)
{
    bounds.first_row = bounds.first_row ? std::min(*bounds.first_row, row) : row;
    bounds.first_column = bounds.first_column ? std::min(*bounds.first_column, column) : column;
    bounds.last_row = bounds.last_row ? std::max(*bounds.last_row, row) : row;
    bounds.last_column = bounds.last_column ? std::max(*bounds.last_column, column) : column;
}

std::expected<void, ValidationError> insert_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                 CellContent content, const NumberFormat& number_format)
{
    if (sheet.cells.contains(row, column))
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateCell, row, column));
    if (const auto* value = std::get_if<CellValue>(&content); value && value->kind() == CellValueKind::Blank)
        return {};
    widen_used_range(sheet.used_range, row, column);
    bool formula = std::holds_alternative<FormulaCell>(content);
    sheet.cells.insert(row, column, std::move(content), number_format);
    if (formula)
        sheet.formula_cells.insert(row, column);
    return {};
}

std::expected<void, ValidationError> insert_formula_cell(Sheet& sheet, std::uint32_t row, std::uint32_t column,
                                                         FormulaCell formula, std::string_view text,
                                                         const NumberFormat& number_format)
{
    if (sheet.cells.contains(row, column))
        return std::unexpected(ValidationError::with_numbers(ValidationErrorKind::DuplicateCell, row, column));
    widen_used_range(sheet.used_range, row, column);
    sheet.cells.insert_formula(row, column, std::move(formula), text, number_format);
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
