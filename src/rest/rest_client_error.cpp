#include "rest/rest_client_error.h"

#include <fmt/format.h>

#include <cctype>

#include "common/log.h"

namespace quillmar::rest {

namespace {

bool CarriesCredentials(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" || lower == "x-api-key";
}

}  // namespace

Error ParseRestClientError(const Error& err) {
  log::Printf("{}", err ? err.Text() : std::string("error not defined"));
  return errors::New(std::string(kRestClientErrorText));
}

std::string restHelper::RequestText(const HttpClientRequest& request) const {
  std::string lines;
  for (const auto& [name, value] : request.headers) {
    if (!lines.empty()) lines += "\n";
    // Debug output reaches consoles and shared logs; credentials stay out of it.
    lines += fmt::format("{}: {}", name, CarriesCredentials(name) ? std::string_view("[redacted]") : value);
  }
  return fmt::format("request {} {} \n{} \n body: {}", request.method, request.url, lines, request.body);
}

std::string restHelper::ResponseText(int status, std::string_view body) const {
  return fmt::format("response status: {} \nbody: {}", status, body);
}

}  // namespace quillmar::rest
