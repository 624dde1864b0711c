// The deferred archive digest: computed once, by whichever reader comes first.
#include "brindlex/workbook/source_digest.h"

#include <utility>

namespace brindlex::workbook {

// Copies of a digest point to one shared state, which starts either with the digest known or with
// archive bytes and a hasher. The first value() on a deferred state hashes inside call_once, lets
// the bytes go and then sets `known`, so later reads through other copies find the stored result.
// A null state means there is no digest.
SourceDigest::SourceDigest(const Sha256Digest& digest) : m_state(std::make_shared<State>())
{
    m_state->digest = digest;
    m_state->known.store(true, std::memory_order_release);
}

SourceDigest SourceDigest::deferred(SharedArchiveBytes bytes, Hasher hasher)
{
    SourceDigest digest;
    digest.m_state = std::make_shared<State>();
    digest.m_state->bytes = std::move(bytes);
    digest.m_state->hasher = hasher;
    return digest;
}

const Sha256Digest& SourceDigest::value() const
{
    // A record built without a digest reads as zeros, as a default digest did.
    static constexpr Sha256Digest none{};
    if (!m_state)
        return none;
    State& state = *m_state;
    // The acquire load pairs with the release store made after the digest is written, so seeing
    // true allows the read below without entering call_once.
    if (!state.known.load(std::memory_order_acquire))
        std::call_once(state.once, [&state] {
            state.digest = state.hasher(*state.bytes);
            state.bytes.reset(); // the digest no longer needs them
            state.known.store(true, std::memory_order_release);
        });
    return state.digest;
}

std::optional<Sha256Digest> SourceDigest::optional() const
{
    if (!has_value())
        return std::nullopt;
    return value();
}

bool SourceDigest::computed() const { return m_state && m_state->known.load(std::memory_order_acquire); }

bool operator==(const SourceDigest& left, const SourceDigest& right)
{
    // Two digests without a state also match here, since both pointers are null.
    if (left.m_state == right.m_state)
        return true;
    if (!left.has_value() || !right.has_value())
        return false;
    return left.value() == right.value();
}

bool operator==(const SourceDigest& left, const std::optional<Sha256Digest>& right)
{
    if (!left.has_value() || !right)
        return left.has_value() == right.has_value();
    return left.value() == *right;
}

} // namespace brindlex::workbook
