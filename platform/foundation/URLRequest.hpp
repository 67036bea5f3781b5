#pragma once
// A request: address, method, header fields (names without regard to case), timeout.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::foundation {

// Header fields in the order they were set; names compare without regard to case. Looking up and
// adding a field cost the same however many there are (an index by lower-cased name), so an answer
// of many fields is read in time linear in its size.
class HTTPHeaders {
public:
    std::optional<std::string> value(const std::string& name) const;
    void set(const std::string& name, std::string value);  // replaces an earlier value
    void add(const std::string& name, std::string value);  // keeps earlier values
    void remove(const std::string& name);
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

private:
    void reindex();

    std::vector<std::pair<std::string, std::string>> fields_;
    std::unordered_map<std::string, std::size_t> index_;  // lower-cased name -> place in fields_
};

// The name of the first field that cannot be sent as it is: a name that is no HTTP token, or a value
// holding CR, LF or another control character (C0, DEL or C1), which would end the field and begin
// another. Nothing when every field can be sent.
std::optional<std::string> unsendableHeaderField(const HTTPHeaders& headers);

enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

struct URLRequest {
    std::string url;
    std::string httpMethod = "GET";
    HTTPHeaders headers;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    double timeoutInterval = 60.0;  // seconds without any progress before the request fails

    URLRequest() = default;
    explicit URLRequest(std::string address, CachePolicy policy = CachePolicy::useProtocolCachePolicy,
                        double timeout = 60.0)
        : url(std::move(address)), cachePolicy(policy), timeoutInterval(timeout) {}

    void setValue(std::string value, const std::string& field) { headers.set(field, std::move(value)); }
    std::optional<std::string> value(const std::string& field) const { return headers.value(field); }
};

}  // namespace platform::foundation
