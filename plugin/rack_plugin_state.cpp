/*
 * Frames the rack's state for a VST3 host stream as a four-byte little-endian length followed by
 * that many bytes of JSON text. Writing builds the JSON object and checks the size limit before
 * any byte goes out, then writes the header and the text, and each must be taken whole. Reading
 * has two steps, raw text and then parsed state, so a caller can keep the exact text next to what
 * it parsed. The byte helpers fix the byte order whatever the machine's own order is.
 */
#include "plugin/rack_plugin_state.hpp"

#include "engine/json_number.hpp"
#include "engine/untrusted_json.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaphon::rack {

namespace {

using nlohmann::json;

// Lowest byte first: 0x01020304 gives {0x04, 0x03, 0x02, 0x01}, and fromLittleEndian below
// rebuilds 0x01020304 from that.
std::array<std::uint8_t, 4> littleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t fromLittleEndian(const std::array<std::uint8_t, 4>& bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The whole count or nothing: a short read is a refusal.
bool readExactly(vst3::IBStream& stream, void* buffer, std::int32_t count) {
    std::int32_t read = 0;
    return stream.read(buffer, count, &read) == vst3::kResultOk && read == count;
}

// Same rule as reading: the call must report kResultOk and the full count, or the caller throws.
bool writeExactly(vst3::IBStream& stream, const void* buffer, std::int32_t count) {
    std::int32_t written = 0;
    // The interface takes a plain pointer, but a stream only reads what it is given to write.
    return stream.write(const_cast<void*>(buffer), count, &written) == vst3::kResultOk &&
           written == count;
}

} // namespace

void writeRackPluginState(vst3::IBStream& stream, RackPluginState state) {
    const json object = {{"bypass", state.bypass},
                         {"project", std::move(state.project)},
                         {"schema", kRackStateSchema}};
    writeRackPluginText(stream, object.dump());
}

void writeRackPluginText(vst3::IBStream& stream, std::string_view text) {
    // The check comes before any write, so an oversized state leaves the stream untouched, and the
    // cast below cannot wrap because the limit fits in int32.
    if (text.size() > static_cast<std::size_t>(kRackStateLimit)) {
        throw std::runtime_error("The rack's state exceeds 64 MiB, so the host could not save it.");
    }
    const auto length = static_cast<std::int32_t>(text.size());
    const std::array<std::uint8_t, 4> header = littleEndian(static_cast<std::uint32_t>(length));
    // The text is tried only after the whole header went out; failing at either point throws, and
    // a header already written stays in the stream.
    if (!writeExactly(stream, header.data(), 4) || !writeExactly(stream, text.data(), length)) {
        throw std::runtime_error("The host did not take the rack's state, so it was not saved.");
    }
}

std::optional<RackPluginState> readRackPluginState(vst3::IBStream& stream) {
    const std::optional<std::string> text = readRackPluginText(stream);
    return text ? parseRackPluginState(*text) : std::nullopt;
}

std::optional<std::string> readRackPluginText(vst3::IBStream& stream) {
    std::array<std::uint8_t, 4> header{};
    if (!readExactly(stream, header.data(), 4)) {
        return std::nullopt;
    }
    // A header above 0x7FFFFFFF wraps negative in this cast, so it fails the lower bound just as a
    // zero length does.
    const auto length = static_cast<std::int32_t>(fromLittleEndian(header));
    if (length < 1 || length > kRackStateLimit) {
        return std::nullopt;
    }
    // The buffer is allocated only after the length check, so a bad header cannot ask for more
    // than the limit.
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!readExactly(stream, text.data(), length)) {
        return std::nullopt;
    }
    return text;
}

std::optional<RackPluginState> parseRackPluginState(std::string_view text) {
    json object =
        readUntrustedJson(text, JsonExtent::WholeText, "Rack state is nested too deeply.");
    if (!object.is_object()) {
        return std::nullopt;
    }
    // A missing schema reads as 0, which is not ours.
    const auto schema = object.find("schema");
    if (schema == object.end() ||
        jsonInteger(*schema, kRackStateSchema, kRackStateSchema) != kRackStateSchema) {
        return std::nullopt;
    }
    const auto bypass = object.find("bypass");
    const auto project = object.find("project");
    if (bypass == object.end() || !bypass->is_boolean() || project == object.end()) {
        return std::nullopt;
    }
    // The project is moved out of the parsed object, which is dropped afterwards. Bypass must be a
    // real JSON boolean, so 1 or "true" are refused above.
    return RackPluginState{std::move(*project), bypass->get<bool>()};
}

} // namespace velkaphon::rack
