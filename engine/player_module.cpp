/*
 * Plays one WAV clip, loaded whole, on the module's single output bus. The clip is started and
 * stopped by transport edges, by control index 0 and by Start/Stop events on their exact frame.
 * The constructor reads the file and builds a 512-value peak waveform for status. setLoadedAudio
 * offers a new clip through the HandOver, and renderPlayer takes it on the audio thread. process
 * renders one frame per renderPlayer call so events land on their frame, and it sends Ended when
 * the recorded end sample equals the current position. The playback state lives in a shared
 * PlaybackPosition, which continueFrom can hand to a rebuilt player.
 */
#include "engine/player_module.hpp"

#include "engine/media_configuration.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velkaphon::rack {

namespace {

// Fixed count of peak values in the waveform, whatever the clip's length.
constexpr std::uint64_t kWaveformBuckets = 512;

// With no output event list the event is dropped.
void pushEvent(EventList* list, RackEventKind kind, std::uint32_t offset) {
    if (list != nullptr) {
        list->push(RackEvent{kind, offset});
    }
}

} // namespace

// The offset is clamped to the clip's frames; at or past the end, playback stays off and endSample
// is set to startSample, so process reports the end at that frame. Example: 1000 frames and offset
// 1200 give offset 1000, playing false, endSample = startSample. Otherwise endSample -1 means no
// end yet.
void startPlayback(PlayerState& state, std::int64_t startSample, std::uint64_t sourceOffset) {
    const std::uint64_t frames = state.sourceFrames.load();
    const std::uint64_t offset = std::min(frames, sourceOffset);
    PlaybackPosition& position = *state.position;
    position.sourceOffset.exchange(offset);
    position.startSample.exchange(startSample);
    position.endSample.exchange(frames > offset ? -1 : startSample);
    position.playing.exchange(frames > offset);
}

void stopPlayback(PlayerState& state) {
    state.position->playing.exchange(false);
}

void renderPlayer(PlayerState& state, float* const* outputs, std::uint32_t outputCount,
                  std::uint32_t frames, double hostRate, std::int64_t position) noexcept {
    // The pending clip is taken before current() is read, so a clip offered by setLoadedAudio
    // plays from this block on.
    state.clips.take();
    // Outputs are zeroed first, so early returns and frames before the start sample leave silence.
    for (std::uint32_t c = 0; outputs != nullptr && c < outputCount; ++c) {
        if (outputs[c] != nullptr) {
            std::fill_n(outputs[c], frames, 0.0f);
        }
    }
    const AudioClip& clip = *state.clips.current();
    const std::uint64_t clipFrames = clip.frames();
    PlaybackPosition& playback = *state.position;
    if (!playback.playing.load() || !(hostRate > 0.0) || clip.channels == 0 || clipFrames == 0 ||
        outputs == nullptr) {
        return;
    }
    // Source frames per host frame: a 44100 Hz clip at a 48000 Hz host gives 0.91875.
    const double ratio = clip.sampleRate / hostRate;
    const std::int64_t start = playback.startSample.load();
    const double offset = static_cast<double>(playback.sourceOffset.load());
    for (std::uint32_t j = 0; j < frames; ++j) {
        const std::int64_t t = position + j;
        if (t < start) {
            continue;
        }
        // Fractional source frame: 100 frames after start, ratio 0.5 and offset 10 give 60.0.
        const double where = static_cast<double>(t - start) * ratio + offset;
        const auto k = static_cast<std::uint64_t>(where);
        // Passing the end records t as endSample and stops; process compares endSample with its
        // frame position to send Ended.
        if (k >= clipFrames) {
            playback.endSample.exchange(t);
            playback.playing.exchange(false);
            return;
        }
        const double frac = where - static_cast<double>(k);
        // The last frame interpolates with itself instead of reading past the samples.
        const std::uint64_t k1 = std::min(k + 1, clipFrames - 1);
        for (std::uint32_t c = 0; c < outputCount; ++c) {
            if (outputs[c] == nullptr) {
                continue;
            }
            // Outputs beyond the clip's channels repeat its last channel, so a mono clip feeds
            // every output.
            const std::uint32_t source = std::min(c, clip.channels - 1);
            const double s0 = clip.samples[k * clip.channels + source];
            const double s1 = clip.samples[k1 * clip.channels + source];
            // Linear interpolation: s0 0.0, s1 1.0 and frac 0.25 give 0.25.
            outputs[c][j] = static_cast<float>(s0 + (s1 - s0) * frac);
        }
    }
}

// loadFile runs before computeWaveform, which reads the published clip.
PlayerModule::PlayerModule(nlohmann::json configuration)
    : configuration_(std::move(configuration)) {
    channels_ = mediaChannels(configuration_);
    followTransport_ = mediaFlag(configuration_, "followTransport", true);
    loadFile(mediaPath(configuration_, "Cannot open WAV file"));
    computeWaveform();
}

void PlayerModule::loadFile(const std::filesystem::path& path) {
    setLoadedAudio(readWavFile(path, wavPreloadLimit));
}

// Bad data is rejected before any state changes. Playback is switched off before the frame count
// and published clip change, so the old position does not run on into the new clip; published only
// observes, clips keeps ownership.
void PlayerModule::setLoadedAudio(WavAudio audio) {
    if (audio.channels == 0 || audio.sampleRate == 0 ||
        audio.samples.size() % audio.channels != 0) {
        throw std::runtime_error("Invalid audio data");
    }
    playback_.clips.drainRetired();
    auto clip = std::make_unique<AudioClip>();
    clip->channels = audio.channels;
    clip->sampleRate = audio.sampleRate;
    clip->samples = std::move(audio.samples);
    playback_.position->playing.exchange(false);
    playback_.sourceFrames.exchange(clip->frames());
    playback_.published.exchange(clip.get());
    playback_.clips.offer(std::move(clip));
}

// Bucket b covers frames [frames*b/512, frames*(b+1)/512), at least one frame and clamped to
// frames, taking the absolute peak over all channels, capped at 1. Example: 1024 frames put bucket
// 3 on frames 6 and 7. With no clip or no frames every bucket is 0.
void PlayerModule::computeWaveform() {
    waveform_ = nlohmann::json::array();
    const AudioClip* clip = playback_.published.load();
    const std::uint64_t frames = clip == nullptr ? 0 : clip->frames();
    for (std::uint64_t b = 0; b < kWaveformBuckets; ++b) {
        const std::uint64_t start = frames * b / kWaveformBuckets;
        const std::uint64_t end =
            std::min(frames, std::max(start + 1, frames * (b + 1) / kWaveformBuckets));
        float peak = 0.0f;
        for (std::uint64_t i = start * (clip == nullptr ? 0 : clip->channels);
             clip != nullptr && i < end * clip->channels; ++i) {
            peak = std::max(peak, std::abs(clip->samples[i]));
        }
        waveform_.push_back(std::min(peak, 1.0f));
    }
}

std::vector<PortSpec> PlayerModule::outputs() const {
    return {{"out", "File audio", channels_}};
}

// Cleared transport memory makes a transport already playing at the first block count as a rising
// edge.
void PlayerModule::prepare(const ProcessSpec& spec) {
    spec_ = spec;
    playback_.position->lastTransportPlaying.store(false, std::memory_order_relaxed);
    playback_.position->lastEndNotified.store(-1, std::memory_order_relaxed);
}

void PlayerModule::process(BlockContext& context) {
    // Negative transport positions count as 0.
    const std::int64_t position = std::max<std::int64_t>(0, context.transport.samplePosition);
    // exchange consumes the command, so each setControl acts once: 1 starts, 2 stops.
    const std::uint32_t command = commandMailbox_.exchange(0);
    const bool playing = context.transport.playing;
    PlaybackPosition& carried = *playback_.position;
    const bool wasPlaying = carried.lastTransportPlaying.load(std::memory_order_relaxed);
    // A start always begins at source offset 0 and clears the end notification, so the next end is
    // reported again.
    if ((followTransport_ && playing && !wasPlaying) || command == 1) {
        startPlayback(playback_, position, 0);
        carried.lastEndNotified.store(-1, std::memory_order_relaxed);
        pushEvent(context.outputEvents, RackEventKind::Start, 0);
    }
    // Stop is checked after start, so when both apply in one block the player ends stopped.
    if ((followTransport_ && !playing && wasPlaying) || command == 2) {
        stopPlayback(playback_);
        pushEvent(context.outputEvents, RackEventKind::Ended, 0);
    }
    carried.lastTransportPlaying.store(playing, std::memory_order_relaxed);
    if (context.outputs == nullptr || context.outputCount == 0) {
        return;
    }

    const PortBusSpan& output = context.outputs[0];
    // Capped at 64 to fit the frame array.
    const std::uint32_t width = std::min<std::uint32_t>(output.channelCount, 64);
    std::array<float*, 64> frame{};
    std::uint64_t next = 0;
    for (std::uint32_t i = 0; i < context.frames; ++i) {
        // Events are walked in sampleOffset order; an event whose offset is already behind i is
        // consumed without acting.
        for (; next < context.eventCount && context.events[next].sampleOffset <= i; ++next) {
            const RackEvent& event = context.events[next];
            if (event.sampleOffset != i) {
                continue;
            }
            if (event.kind == RackEventKind::Start) {
                startPlayback(playback_, position + i, 0);
                carried.lastEndNotified.store(-1, std::memory_order_relaxed);
                pushEvent(context.outputEvents, RackEventKind::Start, i);
            } else if (event.kind == RackEventKind::Stop) {
                stopPlayback(playback_);
                pushEvent(context.outputEvents, RackEventKind::Ended, i);
            }
        }
        // Each pointer addresses sample i of its channel, so a one-frame render writes in place.
        for (std::uint32_t c = 0; c < width; ++c) {
            frame[c] = output.channels != nullptr && output.channels[c] != nullptr
                           ? output.channels[c] + i
                           : nullptr;
        }
        renderPlayer(playback_, frame.data(), width, 1, spec_.sampleRate, position + i);
        const std::int64_t end = carried.endSample.load();
        // Ended is sent once per end, at the frame equal to endSample. With a zero-frame clip,
        // startPlayback sets endSample to the start frame, so Ended follows Start on that same
        // frame.
        if (end != -1 && end != carried.lastEndNotified.load(std::memory_order_relaxed) &&
            end == position + i) {
            pushEvent(context.outputEvents, RackEventKind::Ended, i);
            carried.lastEndNotified.store(end, std::memory_order_relaxed);
        }
    }
}

// Above 0.5 requests start, anything else stop; a later call before the next block overwrites an
// earlier one.
void PlayerModule::setControl(std::uint32_t index, double value) {
    if (index == 0) {
        commandMailbox_.exchange(value > 0.5 ? 1u : 2u);
    }
}

// Format fields come from the published clip, 0 before one exists.
nlohmann::json PlayerModule::status() const {
    const AudioClip* clip = playback_.published.load();
    const std::uint64_t frames = playback_.sourceFrames.load();
    nlohmann::json result = configuration_;
    result["waveform"] = waveform_;
    result["sourceSampleRate"] = clip == nullptr ? 0 : clip->sampleRate;
    result["sourceChannels"] = clip == nullptr ? 0 : clip->channels;
    result["sourceFrames"] = frames;
    result["status"] = {{"playing", playback_.position->playing.load()},
                        {"frames", frames},
                        {"endSample", playback_.position->endSample.load()}};
    return result;
}

// Clearing the transport memory and mailbox makes the next run start clean.
void PlayerModule::stop() {
    stopPlayback(playback_);
    playback_.position->lastTransportPlaying.store(false);
    commandMailbox_.store(0);
}

void PlayerModule::dropCommand() {
    commandMailbox_.store(0);
}

// Playback is shared only when channels, host rate and configured path all match; otherwise the
// player keeps its fresh position. at throws when either configuration lacks "path".
void PlayerModule::continueFrom(const PlayerModule& previous) {
    if (channels_ != previous.channels_ || spec_.sampleRate != previous.spec_.sampleRate ||
        configuration_.at("path") != previous.configuration_.at("path")) {
        return;
    }
    playback_.position = previous.playback_.position;
}

} // namespace velkaphon::rack
