/*
 * Answers errors and redirects straight into a response writer, and wraps one handler in another.
 * Each answer sets its headers before it writes the status, since the status fixes the header that
 * is sent. StripPrefix falls back on the 404 answer and otherwise hands on a view of the request
 * with shorter paths; WithHeader passes the request through untouched.
 */
#include "http/handlers.h"

#include <utility>

namespace quillmar::http {

void WriteError(interfaces::HttpResponseWriterInterface& w, std::string_view text, int code) {
  auto& h = w.Header();
  // A length set earlier for the intended body would not fit the error text.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

void NotFound(interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface&) {
  WriteError(w, "404 page not found", 404);
}

void RedirectPermanent(interfaces::HttpResponseWriterInterface& w, std::string location) {
  w.Header().Set("Location", std::move(location));
  w.WriteHeader(301);
}

interfaces::HttpHandler StripPrefix(std::string prefix, interfaces::HttpHandler next) {
  return [prefix = std::move(prefix), next = std::move(next)](interfaces::HttpResponseWriterInterface& w,
                                                              const interfaces::HttpServerRequestInterface& r) {
    const std::string& path = r.Path();
    const std::string& raw = r.RawPath();
    bool path_ok = path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
    // An empty raw path passes. With the prefix "/files", a path "/files/a" sent as "/%66iles/a"
    // fails here and gets the 404.
    bool raw_ok = raw.empty() || (raw.size() >= prefix.size() && raw.compare(0, prefix.size(), prefix) == 0);
    if (!path_ok || !raw_ok) {
      NotFound(w, r);
      return;
    }
    DerivedRequest stripped(r);
    stripped.SetPath(path.substr(prefix.size()), raw.empty() ? std::string() : raw.substr(prefix.size()));
    next(w, stripped);
  };
}

interfaces::HttpHandler WithHeader(std::string name, std::string value, interfaces::HttpHandler next) {
  return [name = std::move(name), value = std::move(value), next = std::move(next)](
             interfaces::HttpResponseWriterInterface& w, const interfaces::HttpServerRequestInterface& r) {
    w.Header().Set(name, value);
    next(w, r);
  };
}

}  // namespace quillmar::http
