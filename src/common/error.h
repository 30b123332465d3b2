#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillmar {

class ErrorImpl;

/// An error value: empty means success. Cheap to copy; the detail is shared.
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }
  /// The full text, as written to the log.
  std::string Text() const;
  /// The wrapped cause, empty when there is none.
  Error Unwrap() const;
  const ErrorImpl* get() const { return impl_.get(); }

  /// Identity: the same error object.
  bool operator==(const Error& other) const { return impl_ == other.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

/// Base of every concrete error. Capabilities (status-aware, carries an inner
/// error, ...) are further abstract classes that an error type also derives from.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  virtual std::string Text() const = 0;
  virtual Error Unwrap() const { return {}; }
};

/// A plain text error, optionally wrapping a cause (the text already includes it).
class TextError : public ErrorImpl {
 public:
  explicit TextError(std::string text, Error cause = {}) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

namespace errors {

inline Error New(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

/// Like wrapping with %w: `text` is the whole message, `cause` stays reachable.
inline Error Wrap(std::string text, Error cause) {
  return Error(std::make_shared<TextError>(std::move(text), std::move(cause)));
}

template <class T, class... Args>
Error Make(Args&&... args) {
  return Error(std::make_shared<T>(std::forward<Args>(args)...));
}

/// First error in the chain that offers T, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.Unwrap()) {
    if (auto* t = dynamic_cast<const T*>(e.get())) return t;
  }
  return nullptr;
}

/// Whether `target` (by identity) is in the chain of `err`.
inline bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace errors

inline std::string Error::Text() const { return impl_ ? impl_->Text() : std::string(); }
inline Error Error::Unwrap() const { return impl_ ? impl_->Unwrap() : Error(); }

/// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : err_(std::move(err)) {}    // NOLINT(google-explicit-constructor)

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace quillmar
