#pragma once

#include <atomic>
#include <cstdint>

namespace velkaphon::rack {

// Keeps a hosted plug-in's blocks and the control thread's parameter flush apart, so that the
// plug-in never runs both at once, without the audio thread ever waiting. The control thread
// flushes only while no run of audio goes on (before the first block, or once the run has
// finished), when no block is due; a block that comes all the same during a flush is silent.
class ProcessGate {
public:
    // [audio] False, with nothing to leave, while a flush runs.
    bool enterBlock() noexcept {
        std::uint8_t state = state_.load(std::memory_order_relaxed);
        do {
            if (state == kFlushing) {
                return false;
            }
        } while (!state_.compare_exchange_weak(state, kInBlock, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        return true;
    }

    // [audio] runGoesOn false after the last block of a run of audio.
    void leaveBlock(bool runGoesOn) noexcept {
        state_.store(runGoesOn ? kRunning : kStopped, std::memory_order_release);
    }

    // [control] False, with nothing to leave, while a run of audio goes on.
    bool enterFlush() noexcept {
        std::uint8_t stopped = kStopped;
        return state_.compare_exchange_strong(stopped, kFlushing, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    // [control]
    void leaveFlush() noexcept { state_.store(kStopped, std::memory_order_release); }

private:
    static constexpr std::uint8_t kStopped = 0;
    static constexpr std::uint8_t kRunning = 1;
    static constexpr std::uint8_t kInBlock = 2;
    static constexpr std::uint8_t kFlushing = 3;

    std::atomic<std::uint8_t> state_{kStopped};
};

} // namespace velkaphon::rack
