#pragma once
// Failures of the option scorer; what() is the fixed prefix of the case followed by its detail.
#include <stdexcept>
#include <string>

namespace vocalith {

class OptiselError : public std::runtime_error {
public:
    enum class Case { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

    static OptiselError invalidOptionCount(int count);
    static OptiselError emptyOption(int index);
    static OptiselError invalidModel(const std::string& message);
    static OptiselError invalidOutput(const std::string& message);
    static OptiselError emptyContext();

    Case errorCase() const { return case_; }
    // The count or index the case carries (0 for the others).
    int number() const { return number_; }
    // The message the case carries (empty for the others).
    const std::string& message() const { return message_; }
    bool operator==(const OptiselError& other) const {
        return case_ == other.case_ && number_ == other.number_ && message_ == other.message_;
    }

private:
    OptiselError(Case c, const std::string& description, int number, std::string message)
        : std::runtime_error(description), case_(c), number_(number), message_(std::move(message)) {}
    Case case_;
    int number_;
    std::string message_;
};

}  // namespace vocalith
