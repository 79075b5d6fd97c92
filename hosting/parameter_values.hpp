#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

namespace velkaphon::rack {

// A hosted plug-in's parameter values as the rack sets them and as the plug-in reports them back.
//
// A rack edit is the current value from when it is stored until a block hands it to the plug-in.
// The block that takes edits ranks them by a number it draws from one clock after the take; a
// value the plug-in reports in that block ranks with the same number, so it stands over exactly
// the edits the block handed to it, and an edit stored at any moment after the take wins over it.
// A value the control thread reads from the plug-in ranks with the clock when the read began.
// The values are kept apart: neither the plug-in's report nor a read writes over an edit, however
// threads interleave.
// Waiting edits are bits, so that a block finds them without visiting every parameter.
class ParameterValues {
public:
    // [control] Not while blocks run. Every value 0, no edit waiting.
    void reset(std::size_t count);
    std::size_t size() const noexcept { return count_; }

    // [any] A rack edit: the current value, sent to the plug-in when a block next takes values.
    void edit(std::size_t place, double value) noexcept;
    // [any] The clock, read before asking the plug-in for a value to hold.
    std::uint64_t clock() const noexcept { return clock_.load(std::memory_order_acquire); }
    // [control] A value the plug-in held when asked at the clock readSince: the current value
    // unless a rack edit waits or was handed to the plug-in since, sent nowhere.
    void hold(std::size_t place, double value, std::uint64_t readSince) noexcept;

    // [audio, or control while no block runs] When a block takes its values: each waiting edit to
    // take(place, value), in place order. Where take answers false, that edit and the rest wait
    // for the next block.
    template <class Take>
    void takeEdits(Take take) noexcept;
    // [audio, or control while no block runs] What the plug-in reported in the block since
    // takeEdits; false, and not kept, while a rack edit waits or one was stored since.
    bool report(std::size_t place, double value) noexcept;
    // [audio, or control while no block runs] After takeEdits, when the plug-in refused the call
    // that carried the edit here: it waits again, with its value or a newer one.
    void editRefused(std::size_t place) noexcept;

    // [any] A waiting rack edit, else the newest of the last edit handed to the plug-in and what
    // the plug-in reported or held after it.
    double current(std::size_t place) const noexcept;
    // [any] An edit waits for the plug-in.
    bool editPending(std::size_t place) const noexcept;
    // [any] Some edit waits for the plug-in.
    bool anyEditPending() const noexcept;

private:
    static constexpr std::size_t kBitsPerWord = 64;

    struct Value {
        std::atomic<double> stored{0.0};
        std::atomic<double> reported{0.0};
        std::atomic<double> held{0.0};
        // The number of the block that handed the last edit to the plug-in, and the last numbers
        // the plug-in's report and held value are newer than.
        std::atomic<std::uint64_t> storedAt{0};
        std::atomic<std::uint64_t> reportedAfter{0};
        std::atomic<std::uint64_t> heldAfter{0};
        // Edits stored, and how many had been stored when a block last took one here: the two
        // differ from an edit's store until the block that takes it has ranked it.
        std::atomic<std::uint64_t> edits{0};
        std::atomic<std::uint64_t> handed{0};
    };

    // [any]
    bool editUnhanded(const Value& entry, std::size_t place) const noexcept;

    std::unique_ptr<Value[]> values_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> waiting_;
    std::size_t count_ = 0;
    std::size_t words_ = 0;
    std::atomic<std::uint64_t> clock_{0};
    // Only the thread running blocks uses it.
    std::uint64_t clockAtBlock_ = 0;
};

template <class Take>
void ParameterValues::takeEdits(Take take) noexcept {
    clockAtBlock_ = clock_.load(std::memory_order_acquire);
    for (std::size_t word = 0; word < words_; ++word) {
        if (waiting_[word].load(std::memory_order_relaxed) == 0) {
            continue;
        }
        std::uint64_t bits = waiting_[word].exchange(0, std::memory_order_acq_rel);
        // Drawn after the take: the edits taken rank above every value held or reported before.
        clockAtBlock_ = clock_.fetch_add(1, std::memory_order_acq_rel) + 1;
        while (bits != 0) {
            const std::size_t place =
                word * kBitsPerWord + static_cast<std::size_t>(std::countr_zero(bits));
            Value& entry = values_[place];
            // Counted before the value is read: an edit counted here has stored its value.
            const std::uint64_t edits = entry.edits.load(std::memory_order_acquire);
            if (!take(place, entry.stored.load(std::memory_order_relaxed))) {
                waiting_[word].fetch_or(bits, std::memory_order_release);
                return;
            }
            entry.storedAt.store(clockAtBlock_, std::memory_order_relaxed);
            entry.handed.store(edits, std::memory_order_release);
            bits &= bits - 1;
        }
    }
}

// [any] Between an edit's value and its publication. Does nothing: tests replace it at link time
// to run a block inside an edit.
void parameterEditStored() noexcept;
// [any] Once an edit is published. Does nothing: tests replace it at link time to run a block
// there.
void parameterEditPublished() noexcept;

} // namespace velkaphon::rack
