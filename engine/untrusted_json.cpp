#include "engine/untrusted_json.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velkaphon::rack {
namespace {

using nlohmann::json;

// Builds the value as the library's own parser does, refusing nesting past kMaxJsonDepth as it
// goes, so that a text of many megabytes is read once. Malformed text only stops it: the
// library's own parse then reports it in its words.
class BoundedBuilder final : public json::json_sax_t {
public:
    explicit BoundedBuilder(json& root) : root_(root) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }
    bool key(string_t& name) override {
        member_ = &(*open_.back())[name];
        return true;
    }
    bool start_object(std::size_t) override { return enter(json::object()); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(json::array()); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) override {
        return false;
    }

private:
    // The root, the end of the open array, or the member just named. An open container's place
    // stays put: its parent takes nothing new until it is closed.
    json& place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        *member_ = std::move(value);
        return *member_;
    }

    bool add(json value) {
        place(std::move(value));
        return true;
    }

    bool enter(json container) {
        if (open_.size() == kMaxJsonDepth) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(&place(std::move(container)));
        return true;
    }

    bool leave() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    bool tooDeep_ = false;
};

// [any] The library's own parse, for the words of its error.
json libraryParse(std::string_view text, JsonExtent extent) {
    if (extent == JsonExtent::WholeText) {
        return json::parse(text.begin(), text.end());
    }
    std::istringstream stream{std::string(text)};
    json value;
    stream >> value;
    return value;
}

} // namespace

nlohmann::json readUntrustedJson(std::string_view text, JsonExtent extent, const char* tooDeep) {
    json value;
    BoundedBuilder builder(value);
    if (json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                        extent == JsonExtent::WholeText)) {
        return value;
    }
    if (builder.tooDeep()) {
        throw std::runtime_error(tooDeep);
    }
    return libraryParse(text, extent);
}

} // namespace velkaphon::rack
