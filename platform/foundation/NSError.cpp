#include "foundation/NSError.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform::foundation {

NSError::NSError(std::string domain, long code, UserInfo userInfo)
    : std::runtime_error(describe(domain, code, userInfo)),
      domain_(std::move(domain)),
      code_(code),
      userInfo_(std::move(userInfo)) {}

std::string NSError::describe(const std::string& domain, long code, const UserInfo& info) {
    if (info.localizedDescription) return *info.localizedDescription;
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string NSError::localizedDescription() const { return what(); }

NSError cocoaFileError(int code, const std::string& path, const std::string& description) {
    UserInfo info;
    info.localizedDescription = description;
    info.filePath = path;
    return NSError(NSCocoaErrorDomain, code, std::move(info));
}

NSError fileSystemError(int errnoValue, const std::string& path, const std::string& operation) {
    int code = errnoValue == ENOENT ? CocoaErrorCode::fileNoSuchFile : CocoaErrorCode::fileWriteUnknown;
    UserInfo info;
    info.localizedDescription = operation + " \u201c" + path + "\u201d failed: " + std::strerror(errnoValue);
    info.filePath = path;
    info.underlying = std::make_shared<NSError>(NSPOSIXErrorDomain, errnoValue);
    return NSError(NSCocoaErrorDomain, code, std::move(info));
}

NSError fileSystemError(const std::error_code& error, const std::string& path, const std::string& operation) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return fileSystemError(error.value(), path, operation);
    UserInfo info;
    info.localizedDescription = operation + " \u201c" + path + "\u201d failed: " + error.message();
    info.filePath = path;
    return NSError(NSCocoaErrorDomain, CocoaErrorCode::fileWriteUnknown, std::move(info));
}

}  // namespace platform::foundation
