#pragma once

#include <string>
#include <string_view>

#include "interfaces/http_server.h"

namespace quillmar::http {

/// A plain-text error answer: "Content-Type: text/plain; charset=utf-8",
/// "X-Content-Type-Options: nosniff", the status, then `text` and a line break.
void WriteError(interfaces::HttpResponseWriterInterface& w, std::string_view text, int code);

/// The plain 404 answer "404 page not found".
void NotFound(interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface& r);

/// A 301 to `location` as given (no query string added).
void RedirectPermanent(interfaces::HttpResponseWriterInterface& w, std::string location);

/// Calls `next` with a copy of the request whose path and raw path lack
/// `prefix`; answers 404 when the path does not start with it, or the raw path
/// does not (a prefix reached only through escapes does not count).
interfaces::HttpHandler StripPrefix(std::string prefix, interfaces::HttpHandler next);

/// Sets one response header, then calls `next` (so the header accompanies
/// every answer of `next`, errors included).
interfaces::HttpHandler WithHeader(std::string name, std::string value, interfaces::HttpHandler next);

/// The request seen by a handler: everything of `parent` except what the
/// router or a prefix strip changed. `parent` must outlive it.
class DerivedRequest final : public interfaces::HttpServerRequestInterface {
 public:
  explicit DerivedRequest(const interfaces::HttpServerRequestInterface& parent)
      : parent_(parent), path_(parent.Path()), raw_path_(parent.RawPath()), vars_(parent.PathVars()) {}

  void SetPath(std::string path, std::string raw_path) {
    path_ = std::move(path);
    raw_path_ = std::move(raw_path);
  }
  void SetPathVars(interfaces::HttpPathVars vars) { vars_ = std::move(vars); }

  const std::string& Method() const override { return parent_.Method(); }
  const std::string& Path() const override { return path_; }
  const std::string& RawQuery() const override { return parent_.RawQuery(); }
  const interfaces::HttpHeaderList& Headers() const override { return parent_.Headers(); }
  const std::string& Body() const override { return parent_.Body(); }
  const interfaces::HttpPathVars& PathVars() const override { return vars_; }
  const std::string& RemoteAddress() const override { return parent_.RemoteAddress(); }
  const Context& GetContext() const override { return parent_.GetContext(); }
  const std::string& RawPath() const override { return raw_path_; }
  const std::string& RequestURI() const override { return parent_.RequestURI(); }

 private:
  const interfaces::HttpServerRequestInterface& parent_;
  std::string path_;
  std::string raw_path_;
  interfaces::HttpPathVars vars_;
};

}  // namespace quillmar::http
