// Errors are values: a fallible call returns Result<T>, holding either the
// value or one user-facing sentence. Nothing here throws.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string message;  // one plain sentence, shown to the user as it stands
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_).message; }
    Error take_error() { return std::get<1>(std::move(state_)); }  // leaves the error empty

private:
    std::variant<T, Error> state_;
};

struct Unit {};

// Result<void> spelled as a value type.
using Status = Result<Unit>;
inline Status ok() { return Unit{}; }

}  // namespace shell
