// The core's one way of failing: a function that can fail returns a TResult, which holds either
// its value or the reason it failed (UTF-8 text a person can read, without the program's name).
//
//     TResult<std::string> folder = UseDataFolder();
//     if (!folder) return Fail("data folder: " + folder.Error());
//     Use(*folder);
//
// TStatus is the result of a function that has no value to give.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace webward {

// The reason of a failed result; converts to any TResult.
struct TFailure {
    std::string Reason;
};

inline TFailure Failure(std::string reason) { return TFailure{std::move(reason)}; }

template <typename T>
class [[nodiscard]] TResult {
public:
    TResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    TResult(TFailure failure) : state_(std::in_place_index<1>, std::move(failure.Reason)) {}

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T&& operator*() && { return std::move(Value()); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // Empty when the result holds a value.
    const std::string& Error() const {
        static const std::string none;
        return Ok() ? none : std::get<1>(state_);
    }

private:
    T& Value() {
        assert(Ok());
        return std::get<0>(state_);
    }
    const T& Value() const {
        assert(Ok());
        return std::get<0>(state_);
    }

    std::variant<T, std::string> state_;
};

class [[nodiscard]] TStatus {
public:
    TStatus() = default;
    TStatus(TFailure failure) : error_(std::move(failure.Reason)), failed_(true) {}

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return Ok(); }
    const std::string& Error() const { return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace webward
