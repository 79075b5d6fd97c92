/*
 * Turns the running rack into a saved project document and back again. projectDocument walks the
 * stored patch and folds each module's live status into its node configuration. It then disarms
 * recorders and wraps the graph and layout with the product title and version. restoreProject
 * checks that title, disarms the recorders of the incoming patch and compiles it, and only after a
 * successful compile takes over its layout.
 */
#include "app/plugin_notices.hpp"
#include "app/rack_application.hpp"
#include "engine/module_kind.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velkaphon::rack {

namespace {

using nlohmann::json;

// A document is accepted only when it is an object whose "product" member is a string equal to
// kProductTitle. Any other shape, including a missing key, returns false instead of throwing.
bool isOurProject(const json& document) {
    if (!document.is_object()) {
        return false;
    }
    const auto product = document.find("product");
    return product != document.end() && product->is_string() &&
           product->get_ref<const std::string&>() == kProductTitle;
}

} // namespace

json RackApplication::projectDocument() {
    std::vector<std::string> uncaptured;
    // The merge stays in the stored patch, so the next compile builds from the saved state.
    for (NodeDefinition& node : graph_.nodes) {
        const Module& module = *modulesById_.at(node.id);
        json state;
        try {
            state = module.status();
        } catch (const std::exception&) {
            // A plug-in that cannot give its state keeps the last one known in the stored patch:
            // the one it was built from, or the one the last save took.
            if (dynamic_cast<const HostedModule*>(&module) == nullptr) {
                // Only hosted plug-ins may fail here. A built-in module that throws rethrows, and
                // the whole save is abandoned.
                throw;
            }
            uncaptured.push_back(node.id);
        }
        if (state.is_object()) {
            // "status" is dropped so that run-time status never enters the saved configuration.
            // Every other key overwrites the stored value: a status of {"status":"ok","gain":3}
            // changes only gain, to 3.
            state.erase("status");
            if (!node.configuration.is_object()) {
                node.configuration = json::object();
            }
            for (auto& [key, value] : state.items()) {
                node.configuration[key] = std::move(value);
            }
        }
        if (moduleKindOf(node.type) == ModuleKind::Recorder) {
            node.configuration["armed"] = false;
        }
    }
    if (!uncaptured.empty()) {
        // The notice replaces the last error only when some state was missing. A save with nothing
        // missing leaves the previous error in place.
        lastError_ = uncapturedStateNotice(uncaptured);
    }
    return {{"product", kProductTitle},
            {"version", kProductVersion},
            {"graph", writeGraphDefinition(graph_)},
            {"layout", layout_}};
}

void RackApplication::restoreProject(const json& document) {
    if (recorderBusy()) {
        throw std::runtime_error("Stop recording before opening another rack project.");
    }
    if (!isOurProject(document)) {
        throw std::runtime_error("This is not a VELKAPHON RACK project.");
    }
    GraphDefinition definition = readGraphDefinition(document.at("graph"));
    for (NodeDefinition& node : definition.nodes) {
        if (moduleKindOf(node.type) == ModuleKind::Recorder) {
            node.configuration["armed"] = false;
            node.configuration.erase("status");
        }
    }
    // compile throws before layout_ or patchChanges_ are touched. A refused project therefore
    // leaves the old layout and change count as they were.
    compile(std::move(definition), spec_);
    const auto restoredLayout = document.find("layout");
    // A missing or non-object layout becomes an empty object, never an error.
    layout_ = restoredLayout != document.end() && restoredLayout->is_object() ? *restoredLayout
                                                                              : json::object();
    ++patchChanges_;
}

} // namespace velkaphon::rack
