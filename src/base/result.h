// The one result type at the seams between subsystems: a value, or the text
// that says why there is none.  Inside a subsystem failures are thrown as
// TError (base/errors.h); what a caller in another folder receives is this.
#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace ffw {

template <class T> class TResult {
public:
    TResult(T value) : value_(std::move(value)) {}
    static TResult Failed(QString error)
    {
        TResult r;
        r.error_ = std::move(error);
        return r;
    }

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }
    const T &operator*() const { return *value_; }
    const T *operator->() const { return &*value_; }
    T ValueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    // Why there is no value; empty when there is one.
    const QString &Error() const { return error_; }

private:
    TResult() = default;
    std::optional<T> value_;
    QString error_;
};

// A step that gives nothing back but may fail.
using TStatus = TResult<std::monostate>;
inline TStatus Succeeded() { return std::monostate{}; }

} // namespace ffw
