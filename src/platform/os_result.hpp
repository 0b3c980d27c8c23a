#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace klarix::platform {

// Why an operation of the platform layer failed. Most failures are system calls, which carry
// the OS code (errno / GetLastError()); the others are conditions the caller words itself.
struct OsError {
    enum class Kind {
        System,          // `code` holds the OS error code
        NotRegularFile,  // the path turned out to be a link, folder or device when opened
        NoProgress,      // a write accepted no bytes
    };
    Kind kind = Kind::System;
    int code = 0;

    static OsError system(int code) { return {Kind::System, code}; }
};

// A value or the OsError that prevented it: expected failures travel as values, not exceptions.
template <class T>
class OsResult {
public:
    OsResult(T value) : m_value(std::move(value)) {}  // NOLINT: implicit on purpose
    OsResult(OsError error) : m_error(error) {}       // NOLINT: implicit on purpose

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    const OsError& error() const { return m_error; }

private:
    std::optional<T> m_value;
    OsError m_error;
};

// The result of an operation that gives nothing back but may fail.
using OsStatus = OsResult<std::monostate>;
inline OsStatus os_ok() { return std::monostate{}; }

}  // namespace klarix::platform
