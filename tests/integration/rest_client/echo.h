#pragma once

#include <nlohmann/json.hpp>

#include "integration/rest_client/upstream.h"

namespace quillmar::test_upstream {

/// Answers 200 with the request as JSON: method, target, body and every header field with its values.
inline bool Echo(const Request& request, tcp::socket& socket) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& field : request) {
    headers[std::string(field.name_string())].push_back(std::string(field.value()));
  }
  nlohmann::json out = {{"method", std::string(request.method_string())},
                        {"target", std::string(request.target())},
                        {"body", request.body()},
                        {"headers", headers}};
  return Reply(socket, 200, out.dump(), {{"Content-Type", "application/json"}});
}

}  // namespace quillmar::test_upstream
