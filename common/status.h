// What an operation came to: done, or the reason it was not, in words the caller can pass on
// (the report step to the user's log, the search service to its log or its answer).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace orvanta {

class Status {
public:
    Status() = default;  // done
    static Status Failure(std::string why) {
        Status status;
        status.m_failed = true;
        status.m_message = std::move(why);
        return status;
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Why it failed; empty when it did not.
    const std::string& message() const { return m_message; }

private:
    bool m_failed = false;
    std::string m_message;
};

// A value, or the reason there is none.
template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Status failure) : m_status(std::move(failure)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return m_status.message(); }
    const Status& status() const { return m_status; }
    // Only when ok().
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }

private:
    std::optional<T> m_value;
    Status m_status;
};

}  // namespace orvanta
