/*
 * Keeps each parameter's rack edit, plug-in report and held value apart, with waiting edits
 * flagged as bits in 64-bit words. reset must run first, since every other method indexes the
 * arrays it allocates. An edit stores its value, counts itself, then sets its bit; takeEdits
 * clears bits, draws a block number and records storedAt and handed. report and hold stamp their
 * values with a clock number, and current compares the three numbers to choose its answer.
 */
#include "hosting/parameter_values.hpp"

#include <algorithm>

namespace velkaphon::rack {

void ParameterValues::reset(std::size_t count) {
    count_ = count;
    // Rounds up: 65 parameters need (65 + 63) / 64 = 2 words, and 0 parameters need none, so
    // anyEditPending then returns false at once.
    words_ = (count + kBitsPerWord - 1) / kBitsPerWord;
    values_ = std::make_unique<Value[]>(count);
    // Value-initialised: no edit waits.
    waiting_ = std::make_unique<std::atomic<std::uint64_t>[]>(words_);
}

void ParameterValues::edit(std::size_t place, double value) noexcept {
    Value& entry = values_[place];
    entry.stored.store(value, std::memory_order_relaxed);
    // Counted before it is published: until the block that takes it has ranked it, it is current.
    entry.edits.fetch_add(1, std::memory_order_release);
    parameterEditStored();
    // Place 70 sets bit 6 of word 1; the release pairs with the exchange in takeEdits, so the
    // block sees the value and count stored before.
    waiting_[place / kBitsPerWord].fetch_or(std::uint64_t{1} << (place % kBitsPerWord),
                                            std::memory_order_release);
    parameterEditPublished();
}

void ParameterValues::hold(std::size_t place, double value, std::uint64_t readSince) noexcept {
    Value& entry = values_[place];
    entry.held.store(value, std::memory_order_relaxed);
    entry.heldAfter.store(readSince, std::memory_order_release);
    // So that what the plug-in reports in a block that starts now is newer.
    clock_.fetch_add(1, std::memory_order_acq_rel);
}

bool ParameterValues::report(std::size_t place, double value) noexcept {
    Value& entry = values_[place];
    if (editUnhanded(entry, place)) {
        return false;
    }
    entry.reported.store(value, std::memory_order_relaxed);
    // The number takeEdits drew: an edit handed at number 5 has storedAt 5, and a report stamped 5
    // is not less, so current returns the report.
    entry.reportedAfter.store(clockAtBlock_, std::memory_order_release);
    return true;
}

void ParameterValues::editRefused(std::size_t place) noexcept {
    waiting_[place / kBitsPerWord].fetch_or(std::uint64_t{1} << (place % kBitsPerWord),
                                            std::memory_order_release);
}

double ParameterValues::current(std::size_t place) const noexcept {
    const Value& entry = values_[place];
    if (editUnhanded(entry, place)) {
        return entry.stored.load(std::memory_order_relaxed);
    }
    const std::uint64_t storedAt = entry.storedAt.load(std::memory_order_acquire);
    const std::uint64_t reportedAfter = entry.reportedAfter.load(std::memory_order_acquire);
    const std::uint64_t heldAfter = entry.heldAfter.load(std::memory_order_acquire);
    if (std::max(reportedAfter, heldAfter) < storedAt) {
        return entry.stored.load(std::memory_order_relaxed);
    }
    // On a tie between the held and the reported number, the held value wins.
    return (heldAfter >= reportedAfter ? entry.held : entry.reported)
        .load(std::memory_order_relaxed);
}

bool ParameterValues::editPending(std::size_t place) const noexcept {
    return (waiting_[place / kBitsPerWord].load(std::memory_order_acquire) &
            (std::uint64_t{1} << (place % kBitsPerWord))) != 0;
}

bool ParameterValues::anyEditPending() const noexcept {
    for (std::size_t word = 0; word < words_; ++word) {
        if (waiting_[word].load(std::memory_order_acquire) != 0) {
            return true;
        }
    }
    return false;
}

// Handed is read first: it never passes the count, so an edit stored meanwhile still shows.
bool ParameterValues::editUnhanded(const Value& entry, std::size_t place) const noexcept {
    return entry.handed.load(std::memory_order_acquire) !=
               entry.edits.load(std::memory_order_acquire) ||
           editPending(place);
}

} // namespace velkaphon::rack
