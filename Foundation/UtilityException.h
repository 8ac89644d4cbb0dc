// The exception utility code throws; callers log its what() text.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Korvane {

class UtilityException : public std::exception {
public:
    explicit UtilityException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace Korvane
