/*
 * Gives the rack's tests a host of their own: one loaded copy of the rack's bundle, a stream that
 * collects what getState writes, and a wrapper that creates, initializes and terminates the rack's
 * class through a factory. RackInstance queries the processor and controller from the single
 * component object, so all three pointers reach the same instance. start and finish bracket
 * processing in the order setupProcessing, setActive, setProcessing and back again. blobOf and
 * textOf build and read the length-prefixed text of the rack's state, and projectThrough swaps a
 * project's graph for input, a test plug-in and output.
 */
#include "tests/plugin/rack_plugin_host.hpp"

#include "plugin/plugin_factory.hpp"
#include "tests/hosting/vst_module_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace velkaphon::rack::testing {

// The shared pointer is allocated with new and never deleted, so no static destructor drops the
// library at exit; each call hands out a copy of that same pointer.
std::shared_ptr<LoadedModule> rackPluginModule() {
    // Kept loaded to the end, as hosts do: the rack's process-wide objects live inside it.
    static auto* module = new std::shared_ptr<LoadedModule>(
        acquireVstLibrary(std::filesystem::path(VELKAPHON_RACK_PLUGIN_BUNDLE).u16string()));
    return *module;
}

// numBytesWritten is reset to 0 first, so a refused or invalid call reports nothing written; it is
// set to numBytes only after the bytes are appended.
vst3::tresult HostStream::write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) {
    if (numBytesWritten != nullptr) {
        *numBytesWritten = 0;
    }
    if (refusing_ || buffer == nullptr || numBytes < 0) {
        return vst3::kResultFalse;
    }
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    bytes.insert(bytes.end(), data, data + numBytes);
    if (numBytesWritten != nullptr) {
        *numBytesWritten = numBytes;
    }
    return vst3::kResultOk;
}

// tell reports the end of what was written, since the stream only appends and seek is not
// implemented.
vst3::tresult HostStream::tell(vst3::int64* pos) {
    if (pos == nullptr) {
        return vst3::kInvalidArgument;
    }
    *pos = static_cast<vst3::int64>(bytes.size());
    return vst3::kResultOk;
}

// The factory is asked for the rack's processor class as an IComponent, and the processor and
// controller are queried from that same object, which the tests rely on when they cast the
// component to RackProcessor.
RackInstance::RackInstance(vst3::IPluginFactory& factory) {
    void* object = nullptr;
    EXPECT_EQ(factory.createInstance(vst3::tuidOf(kRackProcessorClassId),
                                     vst3::tuidOf(vst3::IComponent::iid), &object),
              vst3::kResultOk);
    component = vst3::InterfacePtr<vst3::IComponent>::adopt(static_cast<vst3::IComponent*>(object));
    processor = vst3::queryInterfacePtr<vst3::IAudioProcessor>(component.get());
    controller = vst3::queryInterfacePtr<vst3::IEditController>(component.get());
    // initialize gets no host context; the handler is set afterwards, so restartComponent calls
    // from the rack are recorded in handler.restarts.
    EXPECT_EQ(component->initialize(nullptr), vst3::kResultOk);
    EXPECT_EQ(controller->setComponentHandler(&handler), vst3::kResultOk);
}

// The handler is detached first so nothing calls back into it while the instance shuts down, then
// the component is deactivated, even for a test that never called finish, and terminated.
RackInstance::~RackInstance() {
    controller->setComponentHandler(nullptr);
    component->setActive(false);
    component->terminate();
}

void RackInstance::start(std::int32_t sampleSize, std::int32_t maxBlock, double sampleRate) {
    // Realtime mode, with the sample size, maximum block and rate the caller gives.
    vst3::ProcessSetup setup{vst3::kRealtime, sampleSize, maxBlock, sampleRate};
    ASSERT_EQ(processor->setupProcessing(setup), vst3::kResultOk);
    ASSERT_EQ(component->setActive(true), vst3::kResultOk);
    ASSERT_EQ(processor->setProcessing(true), vst3::kResultOk);
}

void RackInstance::finish() {
    EXPECT_EQ(processor->setProcessing(false), vst3::kResultOk);
    EXPECT_EQ(component->setActive(false), vst3::kResultOk);
}

// A failed getState fails the expectation but still returns whatever bytes were written before the
// failure.
std::vector<std::uint8_t> RackInstance::state() {
    HostStream stream;
    EXPECT_EQ(component->getState(&stream), vst3::kResultOk);
    return std::move(stream.bytes);
}

vst3::tresult RackInstance::restore(const std::vector<std::uint8_t>& bytes) {
    MemoryStream stream(bytes);
    return component->setState(&stream);
}

// The length goes low byte first: text of 300 bytes, length 0x12C, gives the bytes 2C 01 00 00 and
// then the text.
std::vector<std::uint8_t> blobOf(const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint8_t> blob(4 + text.size());
    for (int i = 0; i < 4; ++i) {
        blob[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::copy(text.begin(), text.end(), blob.begin() + 4);
    return blob;
}

// The four length bytes are dropped without being checked; a blob shorter than four bytes gives
// empty text.
std::string textOf(const std::vector<std::uint8_t>& blob) {
    return blob.size() < 4 ? std::string() : std::string(blob.begin() + 4, blob.end());
}

// Only the graph is replaced: input feeds the test plug-in's node fx, which feeds output, both
// input and output two channels wide.
nlohmann::json projectThrough(const nlohmann::json& project, Vst3TestClass audioClass) {
    nlohmann::json changed = project;
    changed["graph"] = {
        {"schema", 1},
        {"nodes",
         {{{"id", "input"}, {"type", "input"}, {"configuration", {{"channels", 2}}}},
          {{"id", "fx"}, {"type", "vst3"}, {"configuration", vstConfiguration(audioClass)}},
          {{"id", "output"}, {"type", "output"}, {"configuration", {{"channels", 2}}}}}},
        {"cables",
         {{{"from", "input"}, {"output", "out"}, {"to", "fx"}, {"input", "0"}},
          {{"from", "fx"}, {"output", "0"}, {"to", "output"}, {"input", "in"}}}}};
    return changed;
}

} // namespace velkaphon::rack::testing
