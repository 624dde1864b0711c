// The second thread that inflates a part while the walk parses it: started
// when one can be had, and the one lock and notice through which the inflate
// hands its bytes across, is asked to stop, and is joined.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace brindlex::xlsx {

class InflateThread {
public:
    InflateThread() = default;
    InflateThread(const InflateThread&) = delete;
    InflateThread& operator=(const InflateThread&) = delete;
    ~InflateThread() { stop(); }

    /// Runs `work` on a thread of its own; false, with nothing run, when no
    /// thread can be had (the owner then inflates on the walk's thread).
    template <typename Work>
    [[nodiscard]] bool start(Work&& work)
    {
        try {
            m_thread = std::thread(std::forward<Work>(work));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    [[nodiscard]] bool running() const { return m_thread.joinable(); }

    /// Asks the work to stop, wakes every wait and joins the thread. The
    /// owner calls it before its buffers go; a second call does nothing more.
    void stop()
    {
        hand_over([&] { m_stopping.store(true, std::memory_order_relaxed); });
        if (m_thread.joinable())
            m_thread.join();
    }
    /// Whether stop was asked: one relaxed load, cheap enough for the inflate loop.
    [[nodiscard]] bool stopping() const { return m_stopping.load(std::memory_order_relaxed); }

    /// Makes `change` under the lock, then wakes every wait: no wait misses it.
    template <typename Change>
    void hand_over(Change&& change)
    {
        {
            std::lock_guard lock(m_mutex);
            std::forward<Change>(change)();
        }
        m_changed.notify_all();
    }
    /// Waits until `ready` (asked under the lock) holds, then returns what
    /// `take` gives under the same lock.
    template <typename Ready, typename Take>
    decltype(auto) wait_then(Ready&& ready, Take&& take)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, std::forward<Ready>(ready));
        return std::forward<Take>(take)();
    }
    /// Waits until `ready` holds.
    template <typename Ready>
    void wait(Ready&& ready)
    {
        wait_then(std::forward<Ready>(ready), [] {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace brindlex::xlsx
