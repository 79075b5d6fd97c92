#pragma once

// The blob the host keeps in its project for the plug-in: a little-endian 32-bit length, then a
// compact JSON object {"bypass", "project", "schema": 1}.

#include "abi/vst3/base.hpp"
#include "app/project_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkaphon::rack {

inline constexpr std::uint32_t kRackStateSchema = 1;
// The blob carries whatever a project file can.
inline constexpr auto kRackStateLimit = static_cast<std::int32_t>(kMaxProjectFileBytes);

struct RackPluginState {
    nlohmann::json project;
    bool bypass = false;

    bool operator==(const RackPluginState&) const = default;
};

// [control, host] Throws one sentence when the text is over the limit (nothing is written) or
// when a write is not complete, and what serialising throws.
void writeRackPluginState(vst3::IBStream& stream, RackPluginState state);
// [control, host] The same for a blob's text as it stands.
void writeRackPluginText(vst3::IBStream& stream, std::string_view text);

// [any] Nullopt for a blob the stream cannot give whole, a length out of 1..limit, a schema other
// than 1, a missing or non-boolean "bypass", or a missing "project". Throws the JSON library's
// errors for text that does not parse or a root that is not an object.
std::optional<RackPluginState> readRackPluginState(vst3::IBStream& stream);
// [any] readRackPluginState's first step: the blob's text as the stream holds it, or nullopt.
std::optional<std::string> readRackPluginText(vst3::IBStream& stream);
// [any] readRackPluginState's second step: the state the text holds, or nullopt; throws as it.
std::optional<RackPluginState> parseRackPluginState(std::string_view text);

} // namespace velkaphon::rack
