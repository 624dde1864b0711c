// A small fixed set of worker threads that run one task on every worker and
// on the caller together: the parse and the dependency walks of a
// calculation's formulas, and the stretches of the formula pass whose
// formulas read none of each other.
#pragma once

#include "brindlex/common/cancellation_countdown.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace brindlex::calculation {

/// Whether the token is cancelled, looked at without taking a poll: a
/// countdown counts its polls, and those stay the caller's, in its order.
template <CancellationToken Token>
[[nodiscard]] bool cancelled_without_poll(const Token& token) noexcept
{
    if constexpr (std::is_same_v<Token, CountdownCancellation>)
        return token.shared().is_cancelled();
    else
        return token.is_cancelled();
}

/// The threads a pass may use: `requested` when set, else the hardware's
/// cores, at most four; never below one.
[[nodiscard]] std::size_t pass_thread_count(std::uint32_t requested);

class WorkerPool {
public:
    /// Starts threads - 1 workers, or as many as the system gives; the caller
    /// is the last of the threads.
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    [[nodiscard]] std::size_t threads() const { return m_workers.size() + 1; }

    /// Calls task(thread) once on each worker (0 to threads - 2) and on the
    /// caller (threads - 1); returns when every call has returned. The task
    /// must not throw.
    void run(const std::function<void(std::size_t)>& task);

private:
    void work(std::stop_token stop, std::size_t index);

    std::mutex m_mutex;
    std::condition_variable_any m_start;
    std::condition_variable m_done;
    const std::function<void(std::size_t)>* m_task = nullptr;
    std::uint64_t m_generation = 0;
    std::size_t m_running = 0;
    // Last: the workers stop and are joined before the members they use go.
    std::vector<std::jthread> m_workers;
};

/// Hands [0, count) out in chunks of `chunk` to the pool's threads as each
/// asks for more; body(thread, begin, end) returns false to stop every thread
/// from taking another chunk. Returns when all threads have stopped, with the
/// bodies' writes visible to the caller.
template <class Body>
void run_in_chunks(WorkerPool& pool, std::size_t count, std::size_t chunk, Body&& body)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    pool.run([&](std::size_t thread) {
        while (!stopped.load(std::memory_order_relaxed)) {
            const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count)
                return;
            if (!body(thread, begin, std::min(count, begin + chunk)))
                stopped.store(true, std::memory_order_relaxed);
        }
    });
}

} // namespace brindlex::calculation
