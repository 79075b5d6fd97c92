/*
 * Builds the sentences shown to the user about hosted plug-ins that refused their saved state,
 * could not give their state for a save, or were restarted. All three name node ids through one
 * helper that picks singular or plural wording from the count. refusedStateNotice finds the
 * refused plug-ins itself by walking the patch's nodes in order and looking each one up in the
 * module map. The other two take a ready list of ids from their caller.
 */
#include "app/plugin_notices.hpp"

namespace velkaphon::rack {

namespace {

// "Plugin a" or "Plugins a, b".
std::string pluginNames(const std::vector<std::string>& ids) {
    // For {"a","b","c"} the loop yields "Plugins a, b, c" and for {"a"} it yields "Plugin a". The
    // prefix depends on the count alone, so an empty list gives "Plugins " with no names.
    std::string names = ids.size() == 1 ? "Plugin " : "Plugins ";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        names += (i == 0 ? "" : ", ") + ids[i];
    }
    return names;
}

} // namespace

std::string refusedStateNotice(const GraphDefinition& graph, const ModuleMap& modules) {
    std::vector<std::string> ids;
    for (const NodeDefinition& node : graph.nodes) {
        const auto found = modules.find(node.id);
        // A node missing from the map counts as not refused. So does a node whose module is not a
        // HostedModule, because the dynamic_cast yields null for built-in modules.
        const auto* hosted =
            found == modules.end() ? nullptr : dynamic_cast<const HostedModule*>(found->second);
        if (hosted != nullptr && hosted->stateRefused()) {
            ids.push_back(node.id);
        }
    }
    // The empty string means there is nothing to report; compile tests for it before it overwrites
    // the last error.
    if (ids.empty()) {
        return {};
    }
    return pluginNames(ids) +
           (ids.size() == 1 ? " refused its saved state and starts from its defaults; the saved "
                              "state stays in the project."
                            : " refused their saved states and start from their defaults; the "
                              "saved states stay in the project.");
}

std::string uncapturedStateNotice(const std::vector<std::string>& ids) {
    return pluginNames(ids) +
           (ids.size() == 1
                ? " could not give its current state; its last known state was saved instead."
                : " could not give their current states; their last known states were saved "
                  "instead.");
}

std::string restartedNotice(const std::vector<std::string>& ids) {
    return pluginNames(ids) + " asked for new ports or latency and " +
           (ids.size() == 1 ? "was" : "were") + " restarted.";
}

} // namespace velkaphon::rack
