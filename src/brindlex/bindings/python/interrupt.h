// Ctrl-C during a calculation. Python's own SIGINT handler only records the
// signal for the main thread to act on between bytecodes, which a run with the
// interpreter lock released never reaches; so while the main thread runs a
// calculation, a SIGINT also sets that run's cancel flag.
#pragma once

#include <atomic>
#include <memory>

namespace brindlex::python {

/// Made (with the interpreter lock) before a run is prepared. On the main
/// thread, with Python's default SIGINT handler in place, it puts a handler in
/// front of Python's that passes every signal on and, once armed, sets the
/// run's cancel flag, so the run stops at its next poll and KeyboardInterrupt
/// is pending after it. Elsewhere it does nothing.
class InterruptCancelsRun {
public:
    InterruptCancelsRun();
    InterruptCancelsRun(const InterruptCancelsRun&) = delete;
    InterruptCancelsRun& operator=(const InterruptCancelsRun&) = delete;
    ~InterruptCancelsRun() { finish(); }

    [[nodiscard]] bool installed() const { return m_installed; }
    /// The prepared run's flag; a SIGINT met since the handler went in sets it at once.
    void arm(std::shared_ptr<std::atomic<bool>> cancel_flag) noexcept;
    /// For a run without a cancel flag of its own: a new flag, armed, that only
    /// a SIGINT sets.
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> arm_own_flag();
    /// Puts Python's handler back; true when a SIGINT arrived meanwhile.
    bool finish() noexcept;

private:
    std::shared_ptr<std::atomic<bool>> m_cancel_flag;
    bool m_installed = false;
    bool m_interrupted = false;
};

} // namespace brindlex::python
