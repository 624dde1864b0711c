// The pass's worker threads.
#include "brindlex/calculation/recalculation/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace brindlex::calculation {

// Picks a thread count and keeps worker threads that sleep between tasks. Under the mutex, run
// publishes a task pointer, the number of workers still to finish and a new generation, then does
// the last thread's share itself. Each worker wakes on the changed generation, calls the task and
// counts itself off; run returns when the count is zero.
std::size_t pass_thread_count(std::uint32_t requested)
{
    if (requested != 0)
        return requested;
    // Beyond four the levels of ordinary workbooks are too short to gain.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

WorkerPool::WorkerPool(std::size_t threads)
{
    const std::size_t workers = threads > 1 ? threads - 1 : 0;
    try {
        m_workers.reserve(workers);
        for (std::size_t index = 0; index < workers; ++index)
            m_workers.emplace_back([this, index](std::stop_token stop) { work(stop, index); });
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started and the caller share the work.
    } catch (const std::bad_alloc&) {
        // Likewise.
    }
}

WorkerPool::~WorkerPool()
{
    for (std::jthread& worker : m_workers)
        worker.request_stop();
    m_start.notify_all();
    m_workers.clear();
}

void WorkerPool::run(const std::function<void(std::size_t)>& task)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the address is kept: the caller's function outlives its use because run waits for
        // every worker before it returns.
        m_task = &task;
        m_running = m_workers.size();
        ++m_generation;
    }
    m_start.notify_all();
    task(m_workers.size());
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
    m_task = nullptr;
}

void WorkerPool::work(std::stop_token stop, std::size_t index)
{
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(std::size_t)>* task = nullptr;
        {
            std::unique_lock lock(m_mutex);
            // Comparing generations keeps a worker from taking one task twice, and lets a thread
            // that starts late still pick up a run already published.
            if (!m_start.wait(lock, stop, [&] { return m_generation != seen; }))
                return;
            seen = m_generation;
            task = m_task;
        }
        (*task)(index);
        std::lock_guard lock(m_mutex);
        if (--m_running == 0)
            m_done.notify_one();
    }
}

} // namespace brindlex::calculation
