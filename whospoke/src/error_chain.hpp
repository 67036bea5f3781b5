#pragma once
// whospoke's failures: a message with the chain of causes below it, rendered on one line as
// "message: cause: cause".
#include <stdexcept>
#include <string>
#include <vector>

namespace whospoke {

class ChainError : public std::runtime_error {
public:
    explicit ChainError(std::string message) : ChainError(std::move(message), {}) {}
    ChainError(std::string message, std::vector<std::string> causes)
        : std::runtime_error(render(message, causes)), message_(std::move(message)), causes_(std::move(causes)) {}

    // `message` caused by `cause` and everything below it.
    static ChainError wrap(std::string message, const ChainError& cause) {
        std::vector<std::string> causes{cause.message_};
        causes.insert(causes.end(), cause.causes_.begin(), cause.causes_.end());
        return ChainError(std::move(message), std::move(causes));
    }

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    std::string text() const { return what(); }

private:
    static std::string render(const std::string& message, const std::vector<std::string>& causes) {
        std::string line = message;
        for (const auto& cause : causes) line.append(": ").append(cause);
        return line;
    }

    std::string message_;
    std::vector<std::string> causes_;
};

}  // namespace whospoke
