#include "segmentation_probe.hpp"

#include <memory>
#include <string>

#include <onnxruntime_c_api.h>

#include "error_chain.hpp"

namespace whospoke {

namespace {

// Every function used here is in the first version of the runtime's interface; asking for that
// version works with whichever release sherpa-onnx brings (a newer header asks for more).
constexpr std::uint32_t kApiVersion = 1;

const OrtApi& api() {
    static const OrtApi* const table = OrtGetApiBase()->GetApi(kApiVersion);
    if (!table) throw ChainError("ONNX Runtime offers no usable interface");
    return *table;
}

void check(OrtStatus* status) {
    if (!status) return;
    std::string text = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    throw ChainError("ONNX Runtime", {text});
}

template <typename T, void (*OrtApi::*Release)(T*)>
struct Releaser {
    void operator()(T* p) const {
        if (p) (api().*Release)(p);
    }
};
using Env = std::unique_ptr<OrtEnv, Releaser<OrtEnv, &OrtApi::ReleaseEnv>>;
using Options = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, &OrtApi::ReleaseSessionOptions>>;
using Session = std::unique_ptr<OrtSession, Releaser<OrtSession, &OrtApi::ReleaseSession>>;
using MemoryInfo = std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, &OrtApi::ReleaseMemoryInfo>>;
using Value = std::unique_ptr<OrtValue, Releaser<OrtValue, &OrtApi::ReleaseValue>>;
using ShapeInfo =
    std::unique_ptr<OrtTensorTypeAndShapeInfo, Releaser<OrtTensorTypeAndShapeInfo, &OrtApi::ReleaseTensorTypeAndShapeInfo>>;

// A name the session's allocator made, freed with it.
std::string takeName(OrtAllocator* allocator, char* name) {
    std::string out = name ? name : "";
    if (name) check(api().AllocatorFree(allocator, name));
    return out;
}

}  // namespace

std::vector<std::int64_t> segmentationOutputDims(std::span<const std::uint8_t> model, std::int64_t windowSamples) {
    const OrtApi& ort = api();
    OrtEnv* rawEnv = nullptr;
    check(ort.CreateEnv(ORT_LOGGING_LEVEL_FATAL, "whospoke", &rawEnv));
    const Env env(rawEnv);
    OrtSessionOptions* rawOptions = nullptr;
    check(ort.CreateSessionOptions(&rawOptions));
    const Options options(rawOptions);
    check(ort.SetIntraOpNumThreads(options.get(), 1));
    check(ort.SetInterOpNumThreads(options.get(), 1));
    OrtSession* rawSession = nullptr;
    check(ort.CreateSessionFromArray(env.get(), model.data(), model.size(), options.get(), &rawSession));
    const Session session(rawSession);

    std::size_t inputs = 0, outputs = 0;
    check(ort.SessionGetInputCount(session.get(), &inputs));
    check(ort.SessionGetOutputCount(session.get(), &outputs));
    if (inputs != 1 || outputs < 1) throw ChainError("the model must take one input and give at least one output");
    OrtAllocator* allocator = nullptr;
    check(ort.GetAllocatorWithDefaultOptions(&allocator));
    char* rawName = nullptr;
    check(ort.SessionGetInputName(session.get(), 0, allocator, &rawName));
    const std::string inputName = takeName(allocator, rawName);
    check(ort.SessionGetOutputName(session.get(), 0, allocator, &rawName));
    const std::string outputName = takeName(allocator, rawName);

    OrtMemoryInfo* rawInfo = nullptr;
    check(ort.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &rawInfo));
    const MemoryInfo info(rawInfo);
    // A little of everything the library may pass: silence with a faint ramp.
    std::vector<float> window(static_cast<std::size_t>(windowSamples));
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = 1e-3f * static_cast<float>(i % 97) / 97.0f;
    const std::int64_t shape[3] = {1, 1, windowSamples};
    OrtValue* rawInput = nullptr;
    check(ort.CreateTensorWithDataAsOrtValue(info.get(), window.data(), window.size() * sizeof(float), shape, 3,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &rawInput));
    const Value input(rawInput);
    const char* inputNames[] = {inputName.c_str()};
    const char* outputNames[] = {outputName.c_str()};
    const OrtValue* inputValues[] = {input.get()};
    OrtValue* rawOutput = nullptr;
    check(ort.Run(session.get(), nullptr, inputNames, inputValues, 1, outputNames, 1, &rawOutput));
    const Value output(rawOutput);

    OrtTensorTypeAndShapeInfo* rawShape = nullptr;
    check(ort.GetTensorTypeAndShape(output.get(), &rawShape));
    const ShapeInfo shapeInfo(rawShape);
    std::size_t rank = 0;
    check(ort.GetDimensionsCount(shapeInfo.get(), &rank));
    std::vector<std::int64_t> dims(rank);
    check(ort.GetDimensions(shapeInfo.get(), dims.data(), rank));
    return dims;
}

}  // namespace whospoke
