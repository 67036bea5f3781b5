#pragma once
// Errors of the URL loading system: NSError values in the URL error domain with these codes.
#include <string>

#include "foundation/NSError.hpp"

namespace platform::foundation {

namespace URLErrorCode {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int resourceUnavailable = -1008;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
inline constexpr int cannotDecodeContentData = -1016;
inline constexpr int appTransportSecurityRequiresSecureConnection = -1022;
inline constexpr int fileDoesNotExist = -1100;
inline constexpr int dataLengthExceedsMaximum = -1103;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int cannotCreateFile = -3000;
}  // namespace URLErrorCode

// A URL error with the platform's text for its code and the failing address.
NSError makeURLError(int code, const std::string& url);

}  // namespace platform::foundation
