/*
 * Declares one reference-counted object that answers as a VST3 component, audio processor, edit
 * controller and connection point at once. Its Role and the TestBehaviour it is given decide which
 * side it plays. A component keeps its values in atomics, and its state is those values followed
 * by bytes it keeps as they came, in the layout vst3TestState builds. A controller also holds a
 * view setting of its own, the handler the host gives it and the peer it is connected to. The
 * factory creates each object with one reference already held and hands it over through
 * queryInterface.
 */
#pragma once

#include "abi/vst3/component.hpp"
#include "abi/vst3/controller.hpp"
#include "abi/vst3/processor.hpp"
#include "tests/plugins/vst3_test_plugin/test_behaviour.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velkaphon::rack::testing {

// One object of the test plug-in: a component (which may be its own controller) or a separate
// controller, as its behaviour and role say.
class TestPluginObject final : public vst3::IComponent,
                               public vst3::IAudioProcessor,
                               public vst3::IEditController,
                               public vst3::IConnectionPoint {
public:
    // The factory makes a Component for every audio class id and a Controller only for the
    // separate controller class id, which always takes the SeparateController behaviour.
    enum class Role { Component, Controller };

    // Only a reference to the behaviour is kept, so the behaviour must outlive the object; the
    // factory passes objects that testBehaviour returns.
    TestPluginObject(Role role, const TestBehaviour& behaviour);
    ~TestPluginObject();

    // Whether the component's state is exactly these bytes.
    bool stateIs(const std::uint8_t* bytes, std::size_t size) const;

    // A separate controller's own view setting, as its editor would change it.
    void setViewZoom(double zoom) { viewZoom_.store(zoom); }

    // FUnknown, on every side.
    vst3::tresult VELKAPHON_VST3_CALL queryInterface(const vst3::TUID iid, void** object) override;
    // The count starts at 1, so the creator already owns one reference; createInstance turns it
    // into the caller's through queryInterface followed by release.
    vst3::uint32 VELKAPHON_VST3_CALL addRef() override;
    vst3::uint32 VELKAPHON_VST3_CALL release() override;

    // IPluginBase, shared by the component and controller sides.
    vst3::tresult VELKAPHON_VST3_CALL initialize(vst3::FUnknown* context) override;
    vst3::tresult VELKAPHON_VST3_CALL terminate() override;

    // IComponent
    vst3::tresult VELKAPHON_VST3_CALL getControllerClassId(vst3::TUID classId) override;
    vst3::tresult VELKAPHON_VST3_CALL setIoMode(vst3::IoMode mode) override;
    vst3::int32 VELKAPHON_VST3_CALL getBusCount(vst3::MediaType type,
                                                vst3::BusDirection direction) override;
    vst3::tresult VELKAPHON_VST3_CALL getBusInfo(vst3::MediaType type, vst3::BusDirection direction,
                                                 vst3::int32 index, vst3::BusInfo& bus) override;
    vst3::tresult VELKAPHON_VST3_CALL getRoutingInfo(vst3::RoutingInfo& inInfo,
                                                     vst3::RoutingInfo& outInfo) override;
    vst3::tresult VELKAPHON_VST3_CALL activateBus(vst3::MediaType type,
                                                  vst3::BusDirection direction, vst3::int32 index,
                                                  vst3::TBool state) override;
    vst3::tresult VELKAPHON_VST3_CALL setActive(vst3::TBool state) override;
    // The component's state, or a separate controller's own view setting.
    vst3::tresult VELKAPHON_VST3_CALL setState(vst3::IBStream* state) override;
    vst3::tresult VELKAPHON_VST3_CALL getState(vst3::IBStream* state) override;

    // IAudioProcessor
    vst3::tresult VELKAPHON_VST3_CALL setBusArrangements(vst3::SpeakerArrangement* inputs,
                                                         vst3::int32 numIns,
                                                         vst3::SpeakerArrangement* outputs,
                                                         vst3::int32 numOuts) override;
    vst3::tresult VELKAPHON_VST3_CALL
    getBusArrangement(vst3::BusDirection direction, vst3::int32 index,
                      vst3::SpeakerArrangement& arrangement) override;
    vst3::tresult VELKAPHON_VST3_CALL canProcessSampleSize(vst3::int32 size) override;
    vst3::uint32 VELKAPHON_VST3_CALL getLatencySamples() override;
    vst3::tresult VELKAPHON_VST3_CALL setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult VELKAPHON_VST3_CALL setProcessing(vst3::TBool state) override;
    vst3::tresult VELKAPHON_VST3_CALL process(vst3::ProcessData& data) override;
    vst3::uint32 VELKAPHON_VST3_CALL getTailSamples() override;

    // IEditController
    vst3::tresult VELKAPHON_VST3_CALL setComponentState(vst3::IBStream* state) override;
    vst3::int32 VELKAPHON_VST3_CALL getParameterCount() override;
    vst3::tresult VELKAPHON_VST3_CALL getParameterInfo(vst3::int32 index,
                                                       vst3::ParameterInfo& info) override;
    vst3::tresult VELKAPHON_VST3_CALL getParamStringByValue(vst3::ParamID id,
                                                            vst3::ParamValue value,
                                                            vst3::String128 string) override;
    vst3::tresult VELKAPHON_VST3_CALL getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                                            vst3::ParamValue& value) override;
    vst3::ParamValue VELKAPHON_VST3_CALL normalizedParamToPlain(vst3::ParamID id,
                                                                vst3::ParamValue value) override;
    vst3::ParamValue VELKAPHON_VST3_CALL plainParamToNormalized(vst3::ParamID id,
                                                                vst3::ParamValue value) override;
    vst3::ParamValue VELKAPHON_VST3_CALL getParamNormalized(vst3::ParamID id) override;
    vst3::tresult VELKAPHON_VST3_CALL setParamNormalized(vst3::ParamID id,
                                                         vst3::ParamValue value) override;
    vst3::tresult VELKAPHON_VST3_CALL
    setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* VELKAPHON_VST3_CALL createView(vst3::FIDString name) override;

    // IConnectionPoint
    vst3::tresult VELKAPHON_VST3_CALL connect(vst3::IConnectionPoint* other) override;
    vst3::tresult VELKAPHON_VST3_CALL disconnect(vst3::IConnectionPoint* other) override;
    vst3::tresult VELKAPHON_VST3_CALL notify(vst3::IMessage* message) override;

private:
    // A component whose behaviour is singleComponent is also its own controller, so both this and
    // isComponent are true for it. A Controller never counts as a component.
    bool isController() const { return role_ == Role::Controller || behaviour_.singleComponent; }
    bool isComponent() const { return role_ == Role::Component; }
    // Parameter ids follow vst3TestParameterId, 1000 + index, so id 1003 names the parameter at
    // index 3.
    vst3::int32 parameterIndex(vst3::ParamID id) const;
    // The bytes are laid out as vst3TestState lays them out: "VKTS", an int32 count, the values as
    // doubles, then kept_ unchanged.
    std::vector<std::uint8_t> componentState() const;
    vst3::tresult readValues(vst3::IBStream* state);
    // setState takes this path for a separate controller, whose state holds only its view setting.
    vst3::tresult readViewZoom(vst3::IBStream* state);
    vst3::int32 parameterFlags(vst3::int32 index) const;
    // True when the program change was among the changes.
    bool applyParameterChanges(vst3::IParameterChanges* changes);
    // The probe's run during process, and its own value for parameter 0.
    void moveOwnValue(vst3::ProcessData& data);
    void followPrograms(vst3::ProcessData& data, bool programSent, vst3::uint32 latencyBefore);
    template <class Sample>
    void renderGain(vst3::ProcessData& data);

    // Fixed at construction, so one object never changes which side it plays.
    const Role role_;
    const TestBehaviour& behaviour_;
    // Atomic because hosts may add and release references from several threads.
    std::atomic<vst3::uint32> references_{1};
    // Atomic doubles can be neither copied nor moved, so they sit in an array sized once rather
    // than in a growing vector. This lets the audio and controller sides read and write the values
    // concurrently.
    std::unique_ptr<std::atomic<double>[]> values_;
    // What a component's state holds after its values, given back as it came, as a sampler
    // keeps its samples.
    std::vector<std::uint8_t> kept_;
    // Atomic because the probe's setViewZoom reaches it from a test thread while the host may be
    // using the controller. A new object starts at 1.0.
    std::atomic<double> viewZoom_{1.0};
    // Both stay null until the host supplies a handler or connects a peer.
    vst3::IComponentHandler* handler_ = nullptr;
    vst3::IConnectionPoint* peer_ = nullptr;
};

} // namespace velkaphon::rack::testing
