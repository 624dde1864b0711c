// Cancellation tokens polled by every long pass. A pass is one body templated
// on its token: given NeverCancelled the polls fold away, given a
// SharedCancellationFlag each poll is one acquire load.
#pragma once

#include <atomic>
#include <concepts>
#include <memory>

namespace brindlex {

/// A query without effect that answers whether cancellation was requested.
template <typename Token>
concept CancellationToken = requires(const Token& token) {
    { token.is_cancelled() } -> std::same_as<bool>;
};

/// The token that never answers yes; it holds nothing and may be shared freely.
struct NeverCancelled {
    [[nodiscard]] constexpr bool is_cancelled() const noexcept { return false; }
};

/// The cancel flag of one calculation or edit request: a shared atomic boolean,
/// set with a sequentially consistent store and read with acquire loads.
class SharedCancellationFlag {
public:
    SharedCancellationFlag() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    [[nodiscard]] bool is_cancelled() const noexcept { return m_flag->load(std::memory_order_acquire); }
    void request_cancellation() const noexcept { m_flag->store(true, std::memory_order_seq_cst); }

    /// The shared boolean itself, for passes that read it directly.
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& flag() const noexcept { return m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

static_assert(CancellationToken<NeverCancelled>);
static_assert(CancellationToken<SharedCancellationFlag>);

} // namespace brindlex
