#pragma once
// The platform's error value: a domain, a code and user information (a description, a file path,
// an underlying error). Errors of the URL loading and the file system are of this type.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform::foundation {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Codes of the Cocoa error domain that this system raises or looks for.
namespace CocoaErrorCode {
inline constexpr int fileNoSuchFile = 4;
inline constexpr int fileWriteUnknown = 512;
inline constexpr int fileReadCorruptFile = 259;
inline constexpr int fileReadUnknown = 256;
inline constexpr int userCancelled = 3072;
}  // namespace CocoaErrorCode

class NSError;

struct UserInfo {
    std::optional<std::string> localizedDescription;  // NSLocalizedDescriptionKey
    std::optional<std::string> filePath;              // NSFilePathErrorKey
    std::optional<std::string> failingURL;            // NSURLErrorFailingURLStringErrorKey
    std::shared_ptr<NSError> underlying;              // NSUnderlyingErrorKey
};

class NSError : public std::runtime_error {
public:
    NSError(std::string domain, long code, UserInfo userInfo = {});

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }
    // Mutable so that chains (and, in tests, loops) of underlying errors can be built.
    UserInfo& mutableUserInfo() { return userInfo_; }

    // The description the platform shows: the one in the user information, else the domain's
    // generic text ("The operation couldn’t be completed. (HTTP error 404.)").
    std::string localizedDescription() const;

private:
    static std::string describe(const std::string& domain, long code, const UserInfo& info);

    std::string domain_;
    long code_;
    UserInfo userInfo_;
};

// A Cocoa file error for a path, with a description.
NSError cocoaFileError(int code, const std::string& path, const std::string& description);
// The file system's error for a failed POSIX call (errno) on a path, as a Cocoa error.
NSError fileSystemError(int errnoValue, const std::string& path, const std::string& operation);
// The same for an error of any kind (the system's, or a refusal of our own with its own text).
NSError fileSystemError(const std::error_code& error, const std::string& path, const std::string& operation);

}  // namespace platform::foundation
