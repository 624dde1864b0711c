// Taking a session's guard: an ordinary call tries the mutex once and fails on
// a busy, poisoned or closed session; a calculation's commit waits for it.
// Closing cancels a running calculation before the session is dropped.
#include "brindlex/bindings/python/session_guard.h"

namespace brindlex::python {

namespace {

std::expected<void, service::InteropError> ensure_open(SessionGuard& guard)
{
    if (guard.closed.load(std::memory_order_acquire) || !guard.session)
        return std::unexpected(service::session_closed_error());
    return {};
}

// With the mutex held: a poisoned or closed session lets it go again and fails.
std::expected<void, service::InteropError> check_locked(SessionGuard& guard)
{
    if (guard.poisoned) {
        guard.mutex.unlock();
        return std::unexpected(service::session_unavailable_error());
    }
    if (auto open = ensure_open(guard); !open) {
        guard.mutex.unlock();
        return std::unexpected(std::move(open).error());
    }
    return {};
}

} // namespace

std::expected<SessionHandle, service::InteropError> lock_session(SessionGuard& guard)
{
    if (guard.closed.load(std::memory_order_acquire))
        return std::unexpected(service::session_closed_error());
    if (!guard.mutex.try_lock())
        return std::unexpected(service::session_unavailable_error());
    if (auto usable = check_locked(guard); !usable)
        return std::unexpected(std::move(usable).error());
    return SessionHandle(guard);
}

std::expected<SessionHandle, service::InteropError> lock_open_session(SessionGuard& guard)
{
    if (guard.closed.load(std::memory_order_acquire))
        return std::unexpected(service::session_closed_error());
    guard.mutex.lock();
    if (auto usable = check_locked(guard); !usable)
        return std::unexpected(std::move(usable).error());
    return SessionHandle(guard);
}

void close_session(SessionGuard& guard)
{
    guard.closed.store(true, std::memory_order_seq_cst);
    std::lock_guard lock(guard.mutex);
    if (guard.session) {
        service::cancel_running_calculation(*guard.session);
        guard.session.reset();
    }
}

std::string_view session_date_system(SessionGuard& guard)
{
    auto handle = lock_session(guard);
    if (!handle)
        return {};
    return service::date_system(handle->session());
}

} // namespace brindlex::python
