// The model over an ONNX Runtime session. Inputs are handed to the runtime without copying when
// their layout and type already fit; outputs go through IO binding, straight into backings or
// into runtime-allocated tensors that the returned arrays keep alive.
#include "coreml/MLModel.hpp"


#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModelError.hpp"
#include "coreml/ModelBundle.hpp"

namespace fs = std::filesystem;

namespace platform::coreml {

namespace {

constexpr const char* kStateOutputSuffix = "__next";

using Code = MLModelError::Code;
using Cause = MLModelError::Cause;

// The one runtime environment of the process. Telemetry goes off before it exists: the runtime
// reads the variable when the environment is made, and otherwise leaves "mat-debug-<pid>.log"
// and ".ses" files in the temporary folder.
Ort::Env& ortEnv() {
    // Without this the runtime writes a debug log and a session-id file into TMPDIR for every
    // session, which nothing ever removes. It must be set before the first environment exists.
    static Ort::Env env = [] {
        ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
        Ort::Env made(ORT_LOGGING_LEVEL_ERROR, "coreml");
        made.DisableTelemetryEvents();
        return made;
    }();
    return env;
}

const Ort::MemoryInfo& cpuMemory() {
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return info;
}

// The array type a runtime element type is exchanged as; integer types other than int32 travel
// as int32 (the only integer array type), strings have none.
std::optional<MLMultiArrayDataType> arrayTypeFor(ONNXTensorElementDataType t) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return MLMultiArrayDataType::float32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return MLMultiArrayDataType::float16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return MLMultiArrayDataType::float64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return MLMultiArrayDataType::int32;
        default: return std::nullopt;
    }
}

// True when arrays of `type` have exactly the runtime's storage for `t` (no conversion needed).
bool sameStorage(ONNXTensorElementDataType t, MLMultiArrayDataType type) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return type == MLMultiArrayDataType::float32;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return type == MLMultiArrayDataType::float16;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return type == MLMultiArrayDataType::float64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return type == MLMultiArrayDataType::int32;
        default: return false;
    }
}

std::size_t runtimeElementSize(ONNXTensorElementDataType t) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return 8;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return 4;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return 2;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return 1;
        default: return 0;
    }
}

double readElement(ONNXTensorElementDataType t, const void* p, std::size_t i) {
    switch (t) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return static_cast<const float*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return halfToFloat(static_cast<const std::uint16_t*>(p)[i]);
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return static_cast<const double*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return static_cast<const std::int32_t*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return static_cast<double>(static_cast<const std::int64_t*>(p)[i]);
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return static_cast<const bool*>(p)[i] ? 1 : 0;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return static_cast<const std::int8_t*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return static_cast<const std::uint8_t*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return static_cast<const std::int16_t*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return static_cast<const std::uint16_t*>(p)[i];
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return static_cast<const std::uint32_t*>(p)[i];
        default: return 0;
    }
}

void writeElement(ONNXTensorElementDataType type, void* data, std::size_t index, double value) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: static_cast<float*>(data)[index] = static_cast<float>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: static_cast<std::uint16_t*>(data)[index] = floatToHalf(static_cast<float>(value)); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: static_cast<double*>(data)[index] = value; break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: static_cast<std::int32_t*>(data)[index] = static_cast<std::int32_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: static_cast<std::int64_t*>(data)[index] = static_cast<std::int64_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: static_cast<bool*>(data)[index] = value != 0; break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: static_cast<std::int8_t*>(data)[index] = static_cast<std::int8_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: static_cast<std::uint8_t*>(data)[index] = static_cast<std::uint8_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: static_cast<std::int16_t*>(data)[index] = static_cast<std::int16_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: static_cast<std::uint16_t*>(data)[index] = static_cast<std::uint16_t>(value); break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: static_cast<std::uint32_t*>(data)[index] = static_cast<std::uint32_t>(value); break;
        default: break;
    }
}

std::int64_t elementCount(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

struct Port {
    std::string name;
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    ONNXTensorElementDataType elementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    Shape shape;  // -1 for dynamic dimensions
};

Port describePort(std::string name, const Ort::TypeInfo& info) {
    Port p;
    p.name = std::move(name);
    p.kind = info.GetONNXType();
    if (p.kind == ONNX_TYPE_TENSOR) {
        auto tensor = info.GetTensorTypeAndShapeInfo();
        p.elementType = tensor.GetElementType();
        p.shape = tensor.GetShape();
        for (auto& d : p.shape) {
            if (d < 0) d = -1;
        }
    }
    return p;
}

MLFeatureDescription featureDescription(const Port& p) {
    MLFeatureDescription d;
    d.name = p.name;
    if (p.kind != ONNX_TYPE_TENSOR) return d;
    if (p.elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
        d.type = MLFeatureType::string;
        return d;
    }
    if (auto t = arrayTypeFor(p.elementType)) {
        d.type = MLFeatureType::multiArray;
        d.multiArrayConstraint = MLMultiArrayConstraint{p.shape, *t};
    }
    return d;
}

std::unique_ptr<Ort::Session> openSession(const fs::path& file, bool optimise, int threads = 1) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(optimise ? GraphOptimizationLevel::ORT_ENABLE_ALL
                                               : GraphOptimizationLevel::ORT_DISABLE_ALL);
    // Nodes run one after another on the caller, which takes part in the intra-op pool: one
    // thread is the caller alone, with no pool threads at all.
    options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
    options.SetInterOpNumThreads(1);
    options.SetIntraOpNumThreads(threads);
    // Idle pool threads must not burn the cores other models and the audio path need.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.AddConfigEntry("session.inter_op.allow_spinning", "0");
    return std::make_unique<Ort::Session>(ortEnv(), file.c_str(), options);
}

// A runtime tensor over memory we own or borrow, made again only when the memory, its size,
// shape or type differ from the last call's (the tensor never owns or copies the memory).
struct TensorSlot {
    void* data = nullptr;
    std::size_t bytes = 0;
    Shape shape;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    Ort::Value value{nullptr};

    Ort::Value& over(void* p, std::size_t n, const Shape& dims, ONNXTensorElementDataType t) {
        if (!value || p != data || n != bytes || t != type || dims != shape) {
            value = Ort::Value::CreateTensor(cpuMemory(), p, n, dims.data(), dims.size(), t);
            data = p;
            bytes = n;
            shape = dims;
            type = t;
        }
        return value;
    }
    // A value made for this call alone (strings): never taken for a later call's.
    Ort::Value& hold(Ort::Value&& made) {
        value = std::move(made);
        data = nullptr;
        type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        return value;
    }
};

// One call's binding with a tensor slot per input, output and state buffer, and a buffer per
// input for the ones that must be packed or converted.
struct Binding {
    Binding(Ort::Session& session, std::size_t slotCount, std::size_t bufferCount)
        : io(session), slots(slotCount), buffers(bufferCount) {}
    Ort::IoBinding io;
    std::vector<TensorSlot> slots;
    std::vector<std::vector<std::byte>> buffers;
};

}  // namespace

struct MLModel::Impl {
    fs::path bundle;
    MLModelConfiguration configuration;
    MLModelDescription description;
    std::unique_ptr<Ort::Session> session;
    std::vector<Port> inputs;   // graph inputs that are features (states excluded)
    std::vector<Port> outputs;  // graph outputs that are features (state updates excluded)
    std::shared_ptr<const std::vector<std::string>> outputNames;  // theirs, in that order
    std::vector<std::string> stateNames;
    std::atomic<std::uint64_t> predictions{0};

    // Bindings of finished predictions, cleared and kept for the next ones: a call costs less
    // when it does not make its binding, its tensors and its buffers anew. There are never more
    // than calls at once.
    std::unique_ptr<Binding> takeBinding() const {
        {
            std::lock_guard lock(bindingsMutex);
            if (!idleBindings.empty()) {
                auto b = std::move(idleBindings.back());
                idleBindings.pop_back();
                return b;
            }
        }
        return std::make_unique<Binding>(*session, inputs.size() + outputs.size() + 2 * stateNames.size(),
                                         inputs.size());
    }
    void returnBinding(std::unique_ptr<Binding> binding) const {
        binding->io.ClearBoundInputs();
        binding->io.ClearBoundOutputs();
        std::lock_guard lock(bindingsMutex);
        idleBindings.push_back(std::move(binding));
    }

private:
    mutable std::mutex bindingsMutex;
    mutable std::vector<std::unique_ptr<Binding>> idleBindings;
};

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }
const MLModelConfiguration& MLModel::configuration() const { return impl_->configuration; }
const fs::path& MLModel::bundlePath() const { return impl_->bundle; }
std::uint64_t MLModel::predictionCount() const { return impl_->predictions.load(std::memory_order_relaxed); }

namespace {

// The model's features from the graph's ports: an input with an output of its name and the state
// suffix is a state, and that output no feature.
void describeGraph(MLModel::Impl& impl, const fs::path& file) {
    Ort::AllocatorWithDefaultOptions allocator;
    auto& s = *impl.session;
    std::vector<Port> graphInputs;
    std::vector<Port> graphOutputs;
    for (std::size_t i = 0; i < s.GetInputCount(); ++i) {
        graphInputs.push_back(describePort(s.GetInputNameAllocated(i, allocator).get(), s.GetInputTypeInfo(i)));
    }
    for (std::size_t i = 0; i < s.GetOutputCount(); ++i) {
        graphOutputs.push_back(describePort(s.GetOutputNameAllocated(i, allocator).get(), s.GetOutputTypeInfo(i)));
    }

    auto& d = impl.description;
    std::set<std::string> stateOutputs;
    for (const auto& in : graphInputs) {
        const auto out = std::find_if(graphOutputs.begin(), graphOutputs.end(),
                                      [&](const Port& o) { return o.name == in.name + kStateOutputSuffix; });
        if (out == graphOutputs.end()) {
            impl.inputs.push_back(in);
            d.inputNames.push_back(in.name);
            d.inputDescriptionsByName.emplace(in.name, featureDescription(in));
            continue;
        }
        auto type = arrayTypeFor(in.elementType);
        if (in.kind != ONNX_TYPE_TENSOR || !type || !sameStorage(in.elementType, *type) ||
            out->elementType != in.elementType || out->shape != in.shape) {
            throw MLModelError(Code::io, "state " + in.name + " of " + file.string() +
                                             " must be a float16, float32, float64 or int32 tensor whose update has its type and shape");
        }
        for (auto dim : in.shape) {
            if (dim < 0) throw MLModelError(Code::io, "state " + in.name + " of " + file.string() + " has a dynamic shape");
        }
        MLFeatureDescription sd;
        sd.name = in.name;
        sd.type = MLFeatureType::state;
        sd.stateConstraint = MLMultiArrayConstraint{in.shape, *type};
        impl.stateNames.push_back(in.name);
        d.stateNames.push_back(in.name);
        d.stateDescriptionsByName.emplace(in.name, sd);
        stateOutputs.insert(out->name);
    }
    for (const auto& out : graphOutputs) {
        if (stateOutputs.count(out.name)) continue;
        impl.outputs.push_back(out);
        d.outputNames.push_back(out.name);
        d.outputDescriptionsByName.emplace(out.name, featureDescription(out));
    }
    impl.outputNames = std::make_shared<const std::vector<std::string>>(d.outputNames);
}

void readMetadata(Ort::Session& s, MLModelDescription& d) {
    Ort::AllocatorWithDefaultOptions allocator;
    auto meta = s.GetModelMetadata();
    for (auto& key : meta.GetCustomMetadataMapKeysAllocated(allocator)) {
        auto value = meta.LookupCustomMetadataMapAllocated(key.get(), allocator);
        d.metadata.emplace(key.get(), value ? value.get() : "");
    }
    d.author = meta.GetProducerNameAllocated(allocator).get();
    d.description = meta.GetDescriptionAllocated(allocator).get();
    d.version = meta.GetVersion();
}

}  // namespace

std::shared_ptr<MLModel> MLModel::load(const fs::path& bundle, const MLModelConfiguration& configuration) {
    const fs::path file = checkedModelFile(bundle, configuration);
    if (configuration.cpuThreadCount && *configuration.cpuThreadCount < 0) {
        throw MLModelError(Code::parameters, "invalid thread count " + std::to_string(*configuration.cpuThreadCount));
    }
    auto impl = std::make_unique<Impl>();
    impl->bundle = bundle;
    impl->configuration = configuration;
    try {
        impl->session = openSession(file, true, configuration.cpuThreadCount.value_or(1));
        describeGraph(*impl, file);
        readMetadata(*impl->session, impl->description);
    } catch (const Ort::Exception& e) {
        throw runtimeLoadError("could not load the model " + file.string() + ": " + e.what(), e);
    } catch (const std::bad_alloc&) {
        throw MLModelError(Code::generic, "out of memory loading the model " + file.string());
    }
    return std::make_shared<MLModel>(std::move(impl));
}

fs::path MLModel::compileModel(const fs::path& source) {
    // A temporary folder that cannot be made (TMPDIR missing, not a folder, not writable) says
    // nothing against the source bundle: it is an access failure, never damaged content.
    std::error_code tempError;
    const fs::path temp = fs::temp_directory_path(tempError);
    if (tempError) {
        throw MLModelError(Code::io, "could not find a temporary folder for the compiled model: " + tempError.message(),
                           Cause::access, tempError);
    }
    std::string pattern = (temp / "coreml-compiled-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        const std::error_code error(errno, std::generic_category());
        throw MLModelError(Code::io,
                           "could not create a folder for the compiled model in " + temp.string() + ": " + error.message(),
                           Cause::access, error);
    }
    try {
        return compileModel(source, pattern);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(pattern, ec);
        throw;
    }
}

fs::path MLModel::compileModel(const fs::path& source, const fs::path& destinationDirectory) {
    std::error_code ec;
    if (!fs::is_directory(source, ec) || !fs::is_regular_file(source / kDefaultModelFile, ec)) {
        throw MLModelError(Code::io, "no model source bundle (a folder with " + std::string(kDefaultModelFile) + ") at " +
                                         source.string());
    }
    // Every model in the bundle must load before anything is written.
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".onnx") continue;
        try {
            openSession(entry.path(), false);
        } catch (const Ort::Exception& e) {
            throw runtimeLoadError("cannot compile " + source.string() + ": " + entry.path().filename().string() +
                                       " is not a valid model: " + e.what(),
                                   e);
        }
    }
    if (ec) throw MLModelError(Code::io, "cannot read " + source.string() + ": " + ec.message(), Cause::access, ec);

    const std::string name = source.filename().empty() ? source.parent_path().stem().string() : source.stem().string();
    const fs::path target = destinationDirectory / (name + ".mlmodelc");
    static std::atomic<unsigned> counter{0};
    const fs::path staging = destinationDirectory / ("." + name + ".mlmodelc.tmp-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(counter.fetch_add(1)));
    // The source has loaded whole; what fails from here on is writing the destination, which
    // says nothing against the source's content.
    auto fail = [&](const std::string& what, std::error_code error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw MLModelError(Code::io, "cannot compile " + source.string() + ": " + what, Cause::access, error);
    };
    fs::create_directories(destinationDirectory, ec);
    if (ec) fail(ec.message(), ec);
    fs::remove_all(staging, ec);
    fs::copy(source, staging, fs::copy_options::recursive, ec);
    if (ec) fail(ec.message(), ec);
    {
        std::ofstream marker(staging / kMarkerFile, std::ios::binary | std::ios::trunc);
        marker << "compiled from " << source.filename().string() << "\n";
        if (!marker) fail("could not write " + std::string(kMarkerFile), std::make_error_code(std::errc::io_error));
    }
    fs::remove_all(target, ec);
    if (ec) fail(ec.message(), ec);
    fs::rename(staging, target, ec);
    if (ec) fail(ec.message(), ec);
    return target;
}

std::shared_ptr<MLState> MLModel::makeState() const {
    if (impl_->stateNames.empty()) {
        throw MLModelError(Code::generic, "the model " + impl_->bundle.string() + " declares no state");
    }
    return std::make_shared<MLState>(MLState::Token{}, impl_->description.stateDescriptionsByName);
}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    return run(input, nullptr, options);
}

std::unique_ptr<MLModelOutputs> MLModel::predictionOutputs(const MLFeatureProvider& input,
                                                           const MLPredictionOptions& options) const {
    return run(input, nullptr, options);
}

std::optional<std::size_t> MLModel::outputIndex(const std::string& name) const {
    const auto& names = *impl_->outputNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    return run(input, &state, options);
}

namespace {

// The input's packed or converted copy, kept with the binding for the next call.
void* bufferOf(std::vector<std::byte>& buffer, std::size_t bytes) {
    buffer.resize(std::max<std::size_t>(bytes, 1));
    return buffer.data();
}

void checkShape(const Port& port, const Shape& shape, const char* what) {
    bool ok = port.shape.size() == shape.size();
    for (std::size_t i = 0; ok && i < shape.size(); ++i) ok = port.shape[i] < 0 || port.shape[i] == shape[i];
    if (!ok) {
        throw MLModelError(Code::featureType, std::string(what) + " " + port.name + " has shape " + shapeText(shape) +
                                                  " but the model expects " + shapeText(port.shape));
    }
}

Ort::Value& inputValue(const Port& port, const MLFeatureValue& value, std::vector<std::byte>& buffer, TensorSlot& slot) {
    if (port.kind != ONNX_TYPE_TENSOR) {
        throw MLModelError(Code::featureType, "input " + port.name + " is not a tensor input");
    }
    const auto et = port.elementType;
    if (et == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
        if (value.type() != MLFeatureType::string) {
            throw MLModelError(Code::featureType, "input " + port.name + " expects a string");
        }
        Shape shape = port.shape;
        for (auto& d : shape) d = d < 0 ? 1 : d;
        if (elementCount(shape) != 1) throw MLModelError(Code::featureType, "input " + port.name + " holds more than one string");
        Ort::AllocatorWithDefaultOptions allocator;
        auto v = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING);
        const char* text = value.stringValue().c_str();
        v.FillStringTensor(&text, 1);
        return slot.hold(std::move(v));
    }
    const std::size_t es = runtimeElementSize(et);
    if (es == 0) throw MLModelError(Code::featureType, "input " + port.name + " has an element type this layer cannot feed");

    if (value.type() == MLFeatureType::int64 || value.type() == MLFeatureType::double_) {
        Shape shape = port.shape;
        for (auto& d : shape) d = d < 0 ? 1 : d;
        if (elementCount(shape) != 1) {
            throw MLModelError(Code::featureType, "input " + port.name + " expects a multi-array of shape " + shapeText(port.shape));
        }
        void* p = bufferOf(buffer, es);
        writeElement(et, p, 0, value.type() == MLFeatureType::int64 ? static_cast<double>(value.int64Value()) : value.doubleValue());
        return slot.over(p, es, shape, et);
    }
    const auto& array = value.multiArrayValue();
    if (!array) throw MLModelError(Code::featureType, "input " + port.name + " expects a multi-array");
    checkShape(port, array->shape(), "input");
    const auto count = static_cast<std::size_t>(array->count());
    if (sameStorage(et, array->dataType())) {
        if (array->isContiguous()) return slot.over(array->mutableDataPointer(), count * es, array->shape(), et);
        void* p = bufferOf(buffer, count * es);
        array->copyDenseTo(p);
        return slot.over(p, count * es, array->shape(), et);
    }
    void* p = bufferOf(buffer, count * es);
    for (std::size_t i = 0; i < count; ++i) writeElement(et, p, i, array->value(static_cast<std::int64_t>(i)));
    return slot.over(p, count * es, array->shape(), et);
}

// Writes a runtime tensor into an array of the same shape, converting the element type.
void copyInto(MLMultiArray& target, const Ort::Value& value, ONNXTensorElementDataType et, const std::string& name) {
    auto info = value.GetTensorTypeAndShapeInfo();
    const Shape shape = info.GetShape();
    if (shape != target.shape()) {
        throw MLModelError(Code::featureType, "the backing of output " + name + " has shape " + shapeText(target.shape()) +
                                                  " but the output has shape " + shapeText(shape));
    }
    const void* src = value.GetTensorRawData();
    if (sameStorage(et, target.dataType())) {
        target.assignFromDense(src);
        return;
    }
    const auto count = static_cast<std::size_t>(target.count());
    for (std::size_t i = 0; i < count; ++i) target.setValue(static_cast<std::int64_t>(i), readElement(et, src, i));
}

MLFeatureValue outputValue(Ort::Value&& value, const Port& port) {
    if (!value.IsTensor()) throw MLModelError(Code::featureType, "output " + port.name + " is not a tensor");
    auto info = value.GetTensorTypeAndShapeInfo();
    const auto et = info.GetElementType();
    const Shape shape = info.GetShape();
    if (et == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
        if (info.GetElementCount() != 1) {
            throw MLModelError(Code::featureType, "output " + port.name + " holds more than one string");
        }
        return MLFeatureValue::fromString(value.GetStringTensorElement(0));
    }
    auto type = arrayTypeFor(et);
    if (!type) throw MLModelError(Code::featureType, "output " + port.name + " has an element type this layer cannot return");
    if (sameStorage(et, *type)) {
        // The array borrows the runtime's tensor and keeps it alive.
        auto holder = std::make_shared<Ort::Value>(std::move(value));
        void* data = holder->GetTensorMutableRawData();
        return MLFeatureValue::fromMultiArray(std::make_shared<MLMultiArray>(
            data, shape, *type, MLMultiArray::denseStrides(shape), nullptr, std::shared_ptr<const void>(holder, data)));
    }
    auto array = MLMultiArray::make(shape, *type);
    const void* src = value.GetTensorRawData();
    auto* dst = array->mutableData<std::int32_t>();
    const auto count = static_cast<std::size_t>(array->count());
    for (std::size_t i = 0; i < count; ++i) {
        const double v = readElement(et, src, i);
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
            throw MLModelError(Code::featureType, "output " + port.name + " holds a value outside the int32 range");
        }
        dst[i] = static_cast<std::int32_t>(v);
    }
    return MLFeatureValue::fromMultiArray(array);
}

// Binds every feature input to slots 0 to inputs - 1.
void bindInputs(const MLModel::Impl& m, const MLFeatureProvider& input, Binding& b) {
    for (std::size_t slot = 0; slot < m.inputs.size(); ++slot) {
        const auto& port = m.inputs[slot];
        auto value = input.featureValue(port.name);
        if (!value || value->isUndefined()) {
            throw MLModelError(Code::featureType, "Feature " + port.name + " is required but not specified.");
        }
        b.io.BindInput(port.name.c_str(), inputValue(port, *value, b.buffers[slot], b.slots[slot]));
    }
}

// Each output's backing, by position first and by name only where a map was given; the backed
// outputs whose layout fits are bound in place (and listed in `direct`), the rest come from the runtime.
void bindOutputs(const MLModel::Impl& m, const MLPredictionOptions& options, Binding& b, std::size_t firstSlot,
                 std::vector<MLMultiArrayPtr>& backings, std::vector<MLMultiArrayPtr>& direct) {
    for (std::size_t i = 0; i < m.outputs.size(); ++i) {
        if (i < options.outputBackingsByIndex.size() && options.outputBackingsByIndex[i]) {
            backings[i] = options.outputBackingsByIndex[i];
        } else if (!options.outputBackings.empty()) {
            auto it = options.outputBackings.find(m.outputs[i].name);
            if (it != options.outputBackings.end()) backings[i] = it->second;
        }
    }
    for (std::size_t i = 0; i < m.outputs.size(); ++i) {
        const auto& port = m.outputs[i];
        const MLMultiArrayPtr& backing = backings[i];
        if (backing && port.kind == ONNX_TYPE_TENSOR && sameStorage(port.elementType, backing->dataType()) &&
            backing->isContiguous()) {
            auto& array = *backing;
            checkShape(port, array.shape(), "the backing of output");
            b.io.BindOutput(port.name.c_str(),
                            b.slots[firstSlot + i].over(array.mutableDataPointer(),
                                                        static_cast<std::size_t>(array.count()) * array.elementSize(),
                                                        array.shape(), port.elementType));
            direct[i] = backing;
        } else {
            b.io.BindOutput(port.name.c_str(), cpuMemory());
        }
    }
}

ONNXTensorElementDataType runtimeTypeOf(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
        case MLMultiArrayDataType::float32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        case MLMultiArrayDataType::float64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
        case MLMultiArrayDataType::int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    }
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}

// The outputs in the model's order: the ones written in place as they are, the other backed ones
// copied into their backings, the rest as the runtime made them.
std::vector<MLFeatureValue> collectOutputs(const MLModel::Impl& m, Ort::IoBinding& binding,
                                           std::vector<MLMultiArrayPtr>& backings, std::vector<MLMultiArrayPtr>& direct) {
    // Outputs all written into their backings need nothing back from the runtime.
    std::vector<Ort::Value> values;
    if (std::any_of(direct.begin(), direct.end(), [](const MLMultiArrayPtr& d) { return !d; })) {
        values = binding.GetOutputValues();
    }
    std::vector<MLFeatureValue> results(m.outputs.size());
    for (std::size_t i = 0; i < m.outputs.size(); ++i) {
        const auto& port = m.outputs[i];
        if (direct[i]) {
            results[i] = MLFeatureValue::fromMultiArray(std::move(direct[i]));
            continue;
        }
        if (backings[i]) {
            copyInto(*backings[i], values[i], port.elementType, port.name);
            results[i] = MLFeatureValue::fromMultiArray(std::move(backings[i]));
            continue;
        }
        results[i] = outputValue(std::move(values[i]), port);
    }
    return results;
}

}  // namespace

std::unique_ptr<MLModelOutputs> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                             const MLPredictionOptions& options) const {
    const Impl& model = *impl_;
    impl_->predictions.fetch_add(1, std::memory_order_relaxed);
    if (!state && !model.stateNames.empty()) {
        throw MLModelError(Code::featureType, "the model " + model.bundle.string() + " is stateful: predict with a state");
    }
    std::unique_lock<std::mutex> stateLock;
    if (state) {
        stateLock = std::unique_lock(state->mutex_);
        bool fits = state->buffers_.size() == model.stateNames.size();
        for (const auto& name : model.stateNames) {
            auto it = state->buffers_.find(name);
            const auto& constraint = *model.description.stateDescriptionsByName.at(name).stateConstraint;
            fits = fits && it != state->buffers_.end() && it->second.constraint.shape == constraint.shape &&
                   it->second.constraint.dataType == constraint.dataType;
        }
        if (!fits) throw MLModelError(Code::featureType, "the state does not belong to the model " + model.bundle.string());
    }

    try {
        struct Lease {
            const Impl& model;
            std::unique_ptr<Binding> binding;
            ~Lease() { model.returnBinding(std::move(binding)); }
        } lease{model, model.takeBinding()};
        Binding& binding = *lease.binding;
        bindInputs(model, input, binding);
        std::vector<MLMultiArrayPtr> backings(model.outputs.size());
        std::vector<MLMultiArrayPtr> direct(model.outputs.size());
        bindOutputs(model, options, binding, model.inputs.size(), backings, direct);
        if (state) {
            std::size_t slot = model.inputs.size() + model.outputs.size();
            for (const auto& name : model.stateNames) {
                auto& buffers = state->buffers_.at(name);
                const auto type = runtimeTypeOf(buffers.constraint.dataType);
                auto& current = *buffers.current;
                auto& next = *buffers.next;
                binding.io.BindInput(name.c_str(), binding.slots[slot++].over(current.mutableDataPointer(), current.storageByteCount(),
                                                                  current.shape(), type));
                binding.io.BindOutput((name + kStateOutputSuffix).c_str(),
                                binding.slots[slot++].over(next.mutableDataPointer(), next.storageByteCount(), next.shape(), type));
            }
        }

        model.session->Run(Ort::RunOptions{nullptr}, binding.io);

        auto results = collectOutputs(model, binding.io, backings, direct);
        if (state) {
            for (auto& [name, buffers] : state->buffers_) std::swap(buffers.current, buffers.next);
        }
        return std::make_unique<MLModelOutputs>(model.outputNames, std::move(results));
    } catch (const Ort::Exception& error) {
        throw MLModelError(Code::generic, "prediction failed for " + model.bundle.string() + ": " + error.what());
    }
}

}  // namespace platform::coreml
