// The per-object guard around a workbook session: a mutex that is only ever
// tried (never waited for) by ordinary calls, a poison mark, the session and
// the closed flag; and the one place allocation failures of the engine are
// caught.
#pragma once

#include "brindlex/bindings/python/error.h"
#include "brindlex/service/interop_error.h"
#include "brindlex/service/session.h"

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <new>
#include <type_traits>

namespace brindlex::python {

struct SessionGuard {
    std::mutex mutex;
    bool poisoned = false; ///< set when a call unwound while holding the mutex
    service::OwnedSession session; ///< null once closed
    std::atomic<bool> closed{false};
};

/// The held mutex; releasing it while an exception unwinds poisons the guard.
class SessionHandle {
public:
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;
    SessionHandle(SessionHandle&& other) noexcept
        : m_guard(std::exchange(other.m_guard, nullptr))
        , m_exceptions(other.m_exceptions)
    {
    }
    ~SessionHandle() { release(); }

    [[nodiscard]] service::WorkbookSession& session() const { return *m_guard->session; }
    void release() noexcept
    {
        if (!m_guard)
            return;
        if (std::uncaught_exceptions() > m_exceptions)
            m_guard->poisoned = true;
        m_guard->mutex.unlock();
        m_guard = nullptr;
    }

private:
    friend std::expected<SessionHandle, service::InteropError> lock_session(SessionGuard& guard);
    friend std::expected<SessionHandle, service::InteropError> lock_open_session(SessionGuard& guard);
    explicit SessionHandle(SessionGuard& guard) : m_guard(&guard), m_exceptions(std::uncaught_exceptions()) {}

    SessionGuard* m_guard;
    int m_exceptions;
};

/// Closed, then a try of the mutex (held elsewhere or poisoned: unavailable),
/// then closed again with the mutex held. Never waits.
[[nodiscard]] std::expected<SessionHandle, service::InteropError> lock_session(SessionGuard& guard);
/// As lock_session, but waits for the mutex (calculation commit and clean-up).
[[nodiscard]] std::expected<SessionHandle, service::InteropError> lock_open_session(SessionGuard& guard);
/// Marks the guard closed, waits for the mutex, cancels a running calculation
/// and drops the session.
void close_session(SessionGuard& guard);

template <typename T>
using ServiceOutcome = std::expected<T, ServiceFailure>;

namespace detail {
template <typename T>
struct ServiceValue {
    using type = T;
};
template <typename T>
struct ServiceValue<std::expected<T, service::InteropError>> {
    using type = T;
};
} // namespace detail

/// Runs one service call; its InteropError and an allocation failure both
/// become the outcome's failure. Nothing else is caught.
template <typename Call>
auto call_service(Call&& call) -> ServiceOutcome<typename detail::ServiceValue<std::invoke_result_t<Call>>::type>
{
    using Result = std::invoke_result_t<Call>;
    try {
        if constexpr (std::is_same_v<Result, typename detail::ServiceValue<Result>::type>) {
            return call();
        } else {
            Result result = call();
            if (!result)
                return std::unexpected(ServiceFailure(std::move(result).error()));
            return std::move(*result);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(ServiceFailure(OutOfMemory{}));
    }
}

/// Takes the guard without waiting and runs the call on the session.
template <typename Call>
using SessionCallValue =
    typename detail::ServiceValue<std::invoke_result_t<Call&, service::WorkbookSession&>>::type;

template <typename Call>
auto with_session(SessionGuard& guard, Call&& call) -> ServiceOutcome<SessionCallValue<Call>>
{
    auto handle = lock_session(guard);
    if (!handle)
        return std::unexpected(ServiceFailure(std::move(handle).error()));
    return call_service([&] { return call(handle->session()); });
}

/// The session's date system ("excel_1900" or "excel_1904"), for a refused
/// date's detail; empty when the session cannot be had without waiting.
[[nodiscard]] std::string_view session_date_system(SessionGuard& guard);

/// Raises the failure, or converts the value with `to_py`.
template <typename T, typename ToPy>
PyObject* result_or_raise(ServiceOutcome<T> outcome, ToPy to_py)
{
    if (!outcome)
        return raise_failure(std::move(outcome).error());
    return to_py(*outcome);
}

/// with_session with the interpreter lock released first and taken back
/// only after the guard was released.
template <typename Call>
auto with_session_released(SessionGuard& guard, Call&& call) -> ServiceOutcome<SessionCallValue<Call>>
{
    InterpreterLockRelease released;
    return with_session(guard, call);
}

} // namespace brindlex::python
