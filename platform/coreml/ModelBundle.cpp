#include "coreml/ModelBundle.hpp"

#include "tavro/InputFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace fs = std::filesystem;

namespace platform::coreml {

namespace {

using Code = MLModelError::Code;
using Cause = MLModelError::Cause;

std::error_code osError(int number) { return {number, std::generic_category()}; }

bool isMissing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A bundle entry that could not be looked at for a reason other than its absence.
[[noreturn]] void throwUnreachable(const fs::path& path, const std::error_code& ec) {
    throw MLModelError(Code::io, "cannot open " + path.string() + ": " + ec.message(), Cause::access, ec);
}

}  // namespace

void checkModelFile(const fs::path& file, const std::string& missing) {
    std::uint64_t size = 0;
    try {
        size = tavro::openInputFile(file, tavro::input_kind::model).size();
    } catch (const tavro::InputFileError& e) {
        using Reason = tavro::InputFileError::Reason;
        switch (e.reason()) {
            case Reason::cannotOpen:
            case Reason::readFailed: {
                const auto ec = osError(e.errorNumber() != 0 ? e.errorNumber() : EIO);
                if (isMissing(ec)) throw MLModelError(Code::io, missing, Cause::content, ec);
                throwUnreachable(file, ec);
            }
            case Reason::notRegularFile: {
                std::error_code ignored;
                if (fs::is_directory(file, ignored)) throwUnreachable(file, std::make_error_code(std::errc::is_a_directory));
                throw MLModelError(Code::io, file.string() + " is not a regular file", Cause::access,
                                   std::make_error_code(std::errc::invalid_argument));
            }
            case Reason::tooLarge:
                throw MLModelError(Code::io, e.what(), Cause::content, std::make_error_code(std::errc::file_too_large));
            case Reason::notOwnFile:
                throw MLModelError(Code::io, e.what(), Cause::access, std::make_error_code(std::errc::permission_denied));
        }
        throw;
    }
    if (size == 0) throw MLModelError(Code::io, file.string() + " is empty", Cause::content);
}

MLModelError runtimeLoadError(const std::string& message, const Ort::Exception& e) {
    const std::string what = e.what();
    switch (e.GetOrtErrorCode()) {
        case ORT_NO_SUCHFILE:
        case ORT_NO_MODEL:
        case ORT_INVALID_PROTOBUF:
        case ORT_INVALID_GRAPH: return MLModelError(Code::io, message, Cause::content);
        case ORT_FAIL: {
            constexpr std::string_view marker = "system error number ";
            if (const auto at = what.find(marker); at != std::string::npos) {
                const char* digits = what.c_str() + at + marker.size();
                char* end = nullptr;
                const long number = std::strtol(digits, &end, 10);
                if (end != digits && number > 0 && number < 4096) {
                    const auto ec = osError(static_cast<int>(number));
                    return MLModelError(Code::io, message, isMissing(ec) ? Cause::content : Cause::access, ec);
                }
            }
            if (what.find("does not have a graph") != std::string::npos)
                return MLModelError(Code::io, message, Cause::content);
            return MLModelError(Code::io, message, Cause::runtime);
        }
        default: return MLModelError(Code::io, message, Cause::runtime);
    }
}

fs::path checkedModelFile(const fs::path& bundle, const MLModelConfiguration& configuration) {
    std::error_code ec;
    const auto bundleStatus = fs::status(bundle, ec);
    if (ec && !isMissing(ec)) throwUnreachable(bundle, ec);
    if (!fs::is_directory(bundleStatus)) {
        throw MLModelError(Code::io, "no compiled model at " + bundle.string());
    }
    const auto markerStatus = fs::status(bundle / kMarkerFile, ec);
    if (ec && !isMissing(ec)) throwUnreachable(bundle / kMarkerFile, ec);
    if (!fs::is_regular_file(markerStatus)) {
        throw MLModelError(Code::io, bundle.string() + " is not a compiled model bundle (no " + kMarkerFile + ")");
    }
    const std::string fileName =
        configuration.functionName ? *configuration.functionName + ".onnx" : std::string(kDefaultModelFile);
    if (configuration.functionName && (configuration.functionName->empty() ||
                                       configuration.functionName->find('/') != std::string::npos ||
                                       *configuration.functionName == "." || *configuration.functionName == "..")) {
        throw MLModelError(Code::parameters, "invalid function name \"" + *configuration.functionName + "\"");
    }
    fs::path file = bundle / fileName;
    checkModelFile(file, configuration.functionName
                             ? "the bundle " + bundle.string() + " has no function \"" + *configuration.functionName + "\""
                             : "the bundle " + bundle.string() + " has no " + kDefaultModelFile);
    // The runtime may open whatever else the bundle holds (weights beside the graph): none of it may
    // be a pipe or a device either.
    for (fs::directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->status(ec).type();
        if (ec) break;
        if (type == fs::file_type::fifo || type == fs::file_type::character || type == fs::file_type::block ||
            type == fs::file_type::socket)
            throw MLModelError(Code::io, it->path().string() + " is not a regular file", Cause::access,
                               std::make_error_code(std::errc::invalid_argument));
    }
    return file;
}

}  // namespace platform::coreml
