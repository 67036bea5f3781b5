#pragma once
// A parsed URL reference, as strict as the platform's parser: an absolute address or a relative
// reference, refused when it holds characters that no URL may hold unescaped.
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class URL {
public:
    // Nothing when the text is not a URL.
    static std::optional<URL> parse(std::string_view text);
    // A file URL for a local path.
    static URL fileURL(const std::string& path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower-cased, empty when relative
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<int>& port() const { return port_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    const std::string& path() const { return path_; }  // still percent-encoded
    const std::optional<std::string>& query() const { return query_; }

    // Port given or implied by the scheme (80, 443); nothing for other schemes without one.
    std::optional<int> effectivePort() const;
    // scheme://host:port with the implied port filled in; empty for relative references.
    std::string origin() const;
    bool sameOrigin(const URL& other) const { return !origin().empty() && origin() == other.origin(); }

    // The text with any user and password removed (for logs): redactCredentials of the text.
    std::string redactedString() const;

private:
    std::string text_;
    std::string scheme_;
    std::optional<std::string> user_, password_, host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_, fragment_;
};

// A URL text without its user name and password, however it is written: tavro::redactCredentials.
std::string redactCredentials(std::string_view text);
// The same for every address inside a line of text: tavro::redactCredentialsInText.
std::string redactCredentialsInText(std::string_view line);

// Percent-encodes what the path of a URL may not hold as it is; "/" stays.

std::string percentEncodePath(std::string_view path);

}  // namespace platform::foundation
