// The compact formula record: the common formula shapes kept in one
// allocation with their text, how each payload form of a cell record is held
// and given back, and the reads of a record through its view.
#include "brindlex/workbook/detail/formula_record.h"

#include "brindlex/workbook/detail/formula_template.h"
#include "brindlex/workbook/sheet.h"

#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace brindlex::workbook
