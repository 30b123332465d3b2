#pragma once

#include <map>
#include <string>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/user_safe_error.h"
#include "interfaces/http_server.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::middleware {

/// An error answered with its own status: the client sees `Message` under
/// "error", the log also gets `InternalErr`, which error inspection reaches
/// through Unwrap.
class HttpError final : public ErrorImpl,
                        public interfaces::HttpResponseInterface,
                        public interfaces::HttpResponseErrorInterface {
 public:
  HttpError(int code, std::string message, quillmar::Error internal = {})
      : HttpCode(code), Message(std::move(message)), InternalErr(std::move(internal)) {}

  std::string Text() const override { return Message; }
  quillmar::Error Unwrap() const override { return InternalErr; }

  // HttpResponseInterface
  Value GetData() const override { return Value(Map{{"error", Value(Message)}}); }
  std::map<std::string, std::string> GetHeaders() const override { return {}; }
  int GetStatusCode() const override { return HttpCode; }

  // HttpResponseErrorInterface
  std::string Error() const override { return Message; }
  quillmar::Error GetError() const override { return InternalErr; }

  int HttpCode;
  std::string Message;
  quillmar::Error InternalErr;
};

inline quillmar::Error NewHttpError(int code, std::string message, quillmar::Error internal = {}) {
  return errors::Make<HttpError>(code, std::move(message), std::move(internal));
}

/// The user-safe mark is shared with the runner chain; it lives with the contracts.
using interfaces::NewUserSafeOutputError;
using interfaces::UserSafeOutputError;

/// The JSON error answer of every JSON endpoint.
///
/// Writes nothing when the writer reports that an answer has begun. Otherwise
/// logs the error's text (and the inner error of the first link of its chain
/// that carries one), and answers with the status and data of the first
/// status-aware link of the chain, else 500 and {"error":"An error has
/// occurred"}; the body is compact JSON with <, > and & escaped. Stateless.
class JsonErrorResponseMiddleware final : public interfaces::JsonErrorResponseInterface {
 public:
  void JsonError(interfaces::HttpResponseWriterInterface& writer, const quillmar::Error& err) const override;
};

}  // namespace quillmar::middleware
