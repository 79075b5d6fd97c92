/*
 * Opens one endpoint for its worker in the aggregate. setUp finds the device by id, checks its
 * direction, activates a client and negotiates a format, then picks exclusive mode or shared mode
 * (low-latency or standard). finishSetUp then sizes the buffer, period and render target, fetches
 * the service clients, sizes the worker's ring and scratch, and marks the worker prepared. Every
 * failure goes through fail, which reports the result on the worker and returns false. Only
 * activate replaces client_, and it keeps guard_->client pointing at the live client or at null.
 */
#include "audio/endpoint_setup.hpp"

#include "audio/endpoint_catalogue.hpp"
#include "audio/endpoint_worker.hpp"
#include "audio/performance_counter.hpp"
#include "audio/text_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velkaphon::rack {

namespace {

// A shared buffer of 30 ms is 5760 frames at 192 kHz, more than a block; the worker fills and
// drains it in pieces of at most a block. This bound keeps a ring within reason.
constexpr std::uint32_t kMaximumBufferFrames = 4 * kMaximumRowFrames;

// Accepts 1 to 16384 frames. Both the exclusive re-alignment and finishSetUp reject anything
// outside this range.
bool bufferSizeIsValid(std::uint32_t frames) {
    return frames >= 1 && frames <= kMaximumBufferFrames;
}

const WaveFormatEx* waveOf(const NegotiatedFormat& format) {
    return reinterpret_cast<const WaveFormatEx*>(format.wave.data());
}

} // namespace

// Leaves the apartment only when entering it did not fail. A kHresultChangedMode entry is allowed
// to continue set-up, but it is not balanced by a leave here.
EndpointSetUp::~EndpointSetUp() {
    if (!hresultFailed(apartment_)) {
        system_.leaveApartment();
    }
}

// Returns false so that callers can write "return fail(result)" and end set-up in one step.
bool EndpointSetUp::fail(Hresult result) {
    failEndpoint(backend_, worker_, result);
    return false;
}

// Releases the objects in the reverse of the order setUp obtains them, so each one goes before the
// object it came from.
void EndpointSetUp::release() {
    clock_.reset();
    render_.reset();
    capture_.reset();
    client_.reset();
    device_.reset();
    enumerator_.reset();
}

// Clears the guard's pointer before the old client is released, so the guard never holds a freed
// client. A fresh client is taken after each rejected initialise and when falling back to shared
// mode.
bool EndpointSetUp::activate() {
    guard_->client = nullptr;
    client_.reset();
    lastError_ = device_->activateClient(client_);
    guard_->client = client_.get();
    return !hresultFailed(lastError_);
}

bool EndpointSetUp::setUp() {
    apartment_ = system_.enterApartment();
    // A changed-mode result means the thread already has an apartment of another kind, which
    // set-up can still use.
    if (hresultFailed(apartment_) && apartment_ != kHresultChangedMode) {
        return fail(apartment_);
    }
    if (!check(system_.createEnumerator(enumerator_))) {
        return false;
    }
    const std::u16string wideId = utf8ToWide(worker_.id);
    // An empty result covers both an empty id and an id that could not be converted.
    if (wideId.empty()) {
        return fail(kHresultInvalidArgument);
    }
    if (!check(enumerator_->getDevice(wideId, device_))) {
        return false;
    }
    DataFlow flow = DataFlow::Render;
    const DataFlow wanted = worker_.isCapture ? DataFlow::Capture : DataFlow::Render;
    if (hresultFailed(device_->getDataFlow(flow)) || flow != wanted) {
        return fail(kHresultInvalidArgument);
    }
    worker_.name = readFriendlyName(*device_);
    if (!activate()) {
        return fail(lastError_);
    }
    WaveFormatBytes mix;
    if (!check(client_->getMixFormat(mix))) {
        return false;
    }
    // worker_.format is the device's mix format from here on. mixFormat keeps a copy so a failed
    // exclusive attempt can restore it.
    if (!checkWaveFormat(worker_.format, asWaveFormat(mix))) {
        return fail(kAudclntUnsupportedFormat);
    }
    const NegotiatedFormat mixFormat = worker_.format;
    if (worker_.requireExclusive || backend_.preferExclusive) {
        const Hresult attempt = openExclusive(mixFormat);
        // kHresultFalse does not count as a failure, but it means no exclusive format was
        // accepted, so that case also falls back.
        if (!hresultFailed(attempt) && attempt != kHresultFalse) {
            worker_.exclusiveActive = true;
        } else if (!fallBackToShared(attempt, mixFormat)) {
            return false;
        }
    }
    if (!worker_.exclusiveActive && !openShared()) {
        return false;
    }
    return finishSetUp();
}

Hresult EndpointSetUp::openExclusive(const NegotiatedFormat& mixFormat) {
    NegotiatedFormat candidate = mixFormat;
    auto* wave = reinterpret_cast<WaveFormatEx*>(candidate.wave.data());
    // Only the master is pinned to the back end's rate. For example, a blockAlign of 8 at 48000 Hz
    // gives avgBytesPerSec 384000.
    if (worker_.isMaster) {
        wave->samplesPerSec = backend_.sampleRate;
        wave->avgBytesPerSec = wave->blockAlign * wave->samplesPerSec;
    }
    NegotiatedFormat adopted;
    Hresult supported = client_->isFormatSupported(ShareMode::Exclusive, wave);
    // Only an exact kHresultOk is taken. Otherwise PCM layouts are tried from widest to narrowest,
    // keeping the mix format's channel mask when it is extensible.
    if (supported == kHresultOk && checkWaveFormat(adopted, wave)) {
        worker_.format = adopted;
    } else {
        std::uint32_t channelMask = 0;
        if (wave->formatTag == kWaveFormatExtensible) {
            WaveFormatExtensible extensible;
            std::memcpy(static_cast<void*>(&extensible), wave, sizeof extensible);
            channelMask = extensible.channelMask;
        }
        const std::uint16_t layouts[][2] = {{32, 24}, {24, 24}, {16, 16}};
        bool found = false;
        for (const auto& layout : layouts) {
            const WaveFormatExtensible pcm =
                extensibleFormat(kSubtypePcm, wave->channels, wave->samplesPerSec, layout[0],
                                 layout[1], channelMask);
            supported = client_->isFormatSupported(ShareMode::Exclusive, &pcm.format);
            if (supported == kHresultOk && checkWaveFormat(adopted, &pcm.format)) {
                worker_.format = adopted;
                found = true;
                break;
            }
        }
        if (!found) {
            // This is the result of the last layout tried, which may be kHresultFalse rather than
            // a failure.
            return supported;
        }
    }
    std::int64_t defaultPeriod = 0;
    std::int64_t minimumPeriod = 0;
    const Hresult periods = client_->getDevicePeriod(defaultPeriod, minimumPeriod);
    if (hresultFailed(periods)) {
        return periods;
    }
    // The period is one block, but never below the device minimum. For example, 128 frames at
    // 48000 Hz gives ceil(26666.7) = 26667 units.
    std::int64_t period = std::max<std::int64_t>(
        minimumPeriod, static_cast<std::int64_t>(std::ceil(
                           backend_.blockFrames * kHundredNanosecondUnitsPerSecond / rate())));
    Hresult initialised = client_->initialize(ShareMode::Exclusive, kStreamFlagsEventCallback,
                                              period, period, waveOf(worker_.format));
    // On this result the device reports its aligned buffer size. For example, 144 frames at 48000
    // Hz becomes a period of 30000 units, and initialise is retried on a fresh client.
    if (initialised == kAudclntBufferSizeNotAligned) {
        std::uint32_t alignedFrames = 0;
        const Hresult size = client_->getBufferSize(alignedFrames);
        if (hresultFailed(size)) {
            return size;
        }
        if (!bufferSizeIsValid(alignedFrames)) {
            return kHresultInvalidArgument;
        }
        period = std::llround(alignedFrames * kHundredNanosecondUnitsPerSecond / rate());
        if (!activate()) {
            return lastError_;
        }
        initialised = client_->initialize(ShareMode::Exclusive, kStreamFlagsEventCallback, period,
                                          period, waveOf(worker_.format));
    }
    return initialised;
}

bool EndpointSetUp::fallBackToShared(Hresult attempt, const NegotiatedFormat& mixFormat) {
    if (worker_.requireExclusive) {
        // When exclusive mode is required, a kHresultFalse attempt is reported as an unsupported
        // format, because kHresultFalse itself is not a failure code.
        return fail(hresultFailed(attempt) ? attempt : kAudclntUnsupportedFormat);
    }
    if (attempt == kAudclntDeviceInUse) {
        worker_.fallbackReason = "exclusive-device-in-use";
    } else if (attempt == kAudclntUnsupportedFormat || attempt == kHresultFalse) {
        worker_.fallbackReason = "exclusive-format-unsupported";
    } else {
        worker_.fallbackReason = "exclusive-unavailable";
    }
    worker_.format = mixFormat;
    // True once a fresh client is active. On failure, the endpoint is failed and false is
    // returned.
    return activate() || fail(lastError_);
}

bool EndpointSetUp::openShared() {
    // Shared mode runs at the mix rate, so a master whose mix rate differs from the back end's
    // rate cannot be used.
    if (worker_.isMaster && worker_.format.sampleRate != backend_.sampleRate) {
        return fail(kAudclntUnsupportedFormat);
    }
    std::int64_t defaultPeriod = 0;
    std::int64_t minimumPeriod = 0;
    // This call's result is ignored. If it fails, defaultPeriod stays 0, and finishSetUp then
    // falls back to the buffer size. A 100000-unit period at 48000 Hz gives 480 frames.
    client_->getDevicePeriod(defaultPeriod, minimumPeriod);
    worker_.periodFrames = static_cast<std::uint32_t>(std::llround(
        rate() * static_cast<double>(defaultPeriod) / kHundredNanosecondUnitsPerSecond));
    if (backend_.lowLatencyShared) {
        const std::uint32_t period = lowLatencyPeriod();
        if (period != 0) {
            if (!hresultFailed(client_->initializeSharedAudioStream(
                    kStreamFlagsEventCallback, period, waveOf(worker_.format)))) {
                worker_.lowLatencyActive = true;
                worker_.periodFrames = period;
                return true;
            }
            // A rejected low-latency initialise leaves the client unusable for the standard path,
            // so a fresh one is taken first.
            if (!activate()) {
                return fail(lastError_);
            }
        }
    }
    const Hresult supported = client_->isFormatSupported(ShareMode::Shared, waveOf(worker_.format));
    // kHresultFalse (a closest-match offer) is treated as unsupported, so the worker never streams
    // in a format other than the negotiated one.
    if (supported != kHresultOk) {
        return fail(hresultFailed(supported) ? supported : kAudclntUnsupportedFormat);
    }
    return check(client_->initialize(ShareMode::Shared, kStreamFlagsEventCallback, 0, 0,
                                     waveOf(worker_.format)));
}

// Returns 0 when low-latency shared mode is unavailable. For example, block 128 with minimum 128,
// maximum 480 and fundamental 48 clamps to 128, rounds up to 144, and stays 144 after the cap.
std::uint32_t EndpointSetUp::lowLatencyPeriod() {
    std::uint32_t defaultPeriod = 0;
    std::uint32_t fundamental = 0;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    if (hresultFailed(client_->queryLowLatency()) ||
        hresultFailed(client_->getSharedModeEnginePeriod(waveOf(worker_.format), defaultPeriod,
                                                         fundamental, minimum, maximum)) ||
        fundamental == 0 || minimum > maximum) {
        return 0;
    }
    std::uint32_t period = std::clamp(backend_.blockFrames, minimum, maximum);
    period = (period + fundamental - 1) / fundamental * fundamental;
    return std::min(period, maximum);
}

bool EndpointSetUp::finishSetUp() {
    if (!check(client_->getBufferSize(worker_.bufferFrames))) {
        return false;
    }
    if (!bufferSizeIsValid(worker_.bufferFrames)) {
        return fail(kHresultInvalidArgument);
    }
    if (worker_.exclusiveActive) {
        worker_.periodFrames = worker_.bufferFrames;
    } else {
        WaveFormatBytes engineFormat;
        std::uint32_t enginePeriod = 0;
        const WaveFormatEx* wave = nullptr;
        // The engine's current period is used only at the worker's own rate and only when it fits
        // in the buffer. Otherwise the period found earlier is kept.
        if (!hresultFailed(client_->queryLowLatency()) &&
            !hresultFailed(client_->getCurrentSharedModeEnginePeriod(engineFormat, enginePeriod)) &&
            (wave = asWaveFormat(engineFormat)) != nullptr &&
            wave->samplesPerSec == worker_.format.sampleRate && enginePeriod >= 1 &&
            enginePeriod <= worker_.bufferFrames) {
            worker_.periodFrames = enginePeriod;
        }
    }
    if (worker_.periodFrames == 0) {
        worker_.periodFrames = worker_.bufferFrames;
    }
    if (!worker_.isCapture) {
        // In shared mode the target is one block plus 1.5 periods, bounded below by one period and
        // above by the buffer. For example, block 128, period 480 and buffer 1056 give 848 frames.
        worker_.renderTargetFrames =
            worker_.exclusiveActive
                ? worker_.bufferFrames
                : std::min(worker_.bufferFrames,
                           std::max(worker_.periodFrames,
                                    static_cast<std::uint32_t>(std::ceil(
                                        rate() * backend_.blockFrames / backend_.sampleRate +
                                        1.5 * worker_.periodFrames))));
    }
    std::int64_t latency = 0;
    if (!hresultFailed(client_->getStreamLatency(latency))) {
        // Latency is in 100 ns units, so 100000 units is 10 ms.
        worker_.streamLatencyMs = static_cast<double>(latency) * 0.0001;
    }
    if (!check(client_->setEventHandle(worker_.audioEvent)) ||
        !check(worker_.isCapture ? client_->getCaptureClient(capture_)
                                 : client_->getRenderClient(render_)) ||
        !check(client_->getClock(clock_))) {
        return false;
    }
    const std::uint32_t channels = worker_.format.channels;
    // The ring holds at least 8192 frames. For example, a 1056-frame buffer gives 4224 + 16448 =
    // 20672 frames.
    worker_.ring.reset(static_cast<std::int32_t>(channels),
                       std::max<std::uint64_t>(8192, 4ull * worker_.bufferFrames + 16448));
    worker_.interleavedScratch.assign(
        std::size_t{std::max(worker_.bufferFrames, kMaximumRowFrames)} * channels, 0.0f);
    worker_.measuredRate = rate();
    // The state is stored before the manual-reset event is set, so a thread woken by the event
    // already reads "prepared".
    worker_.state = kEndpointPrepared;
    system_.setEvent(worker_.preparedEvent);
    return true;
}

} // namespace velkaphon::rack
