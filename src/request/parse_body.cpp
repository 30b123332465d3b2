#include "request/parse_body.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "request/cookies.h"
#include "common/json.h"
#include "common/log.h"
#include "common/normalize.h"
#include "common/url_query.h"

namespace quillmar {

namespace {

// Empty keys cannot name a parameter; they are dropped rather than stored.
void Put(Map& out, std::string key, Value value) {
  if (key.empty()) return;
  out.Set(std::move(key), std::move(value));
}

void AddHeaders(const interfaces::HttpRequestInterface& request, Map& out) {
  // Fields sharing a canonical name form one header with several values.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [name, value] : request.Headers()) {
    std::string key = CanonicalHeaderKey(name);
    auto [slot, inserted] = index.try_emplace(key, headers.size());
    if (inserted) headers.emplace_back(std::move(key), std::vector<std::string>{});
    headers[slot->second].second.push_back(value);
  }
  for (auto& [name, values] : headers) {
    if (values.size() == 1) {
      Put(out, NormalizeNameIntoParamName(name), Value(std::move(values.front())));
    } else {
      List list;
      list.reserve(values.size());
      for (auto& v : values) list.emplace_back(std::move(v));
      Put(out, NormalizeNameIntoParamName(name), Value(std::move(list)));
    }
  }
}

void AddCookies(const interfaces::HttpRequestInterface& request, Map& out) {
  for (auto [name, value] : RequestCookies(request)) Put(out, NormalizeNameIntoParamName(name), Value(value));
}

// Longest piece of a parser message (which quotes the body) shown in dev mode.
constexpr size_t kDebugDetailBytes = 80;

void AddBody(const interfaces::HttpRequestInterface& request, bool data_envelope,
             interfaces::DebugLoggerInterface* debug, Map& out) {
  const std::string& body = request.Body();
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return;
  auto decoded = json::Parse(body);
  if (!decoded.ok()) {
    log::Printf("parseBody error the request body ({} bytes) is not valid JSON", body.size());
    if (debug != nullptr) {
      std::string detail = decoded.error().Text();
      if (detail.size() > kDebugDetailBytes) detail = detail.substr(0, kDebugDetailBytes) + "...";
      debug->Debug("parseBody error " + detail);
    }
    return;
  }
  Map* members = decoded->GetMap();
  if (members == nullptr) {
    log::Printf("parseBody error the request body is a JSON {}, not an object", decoded->KindName());
    return;
  }
  if (!data_envelope) {
    for (auto& [name, value] : *members) Put(out, name, std::move(value));
    return;
  }
  Value* data = members->Find("data");
  if (data == nullptr || data->IsNull()) return;
  Map* fields = data->GetMap();
  if (fields == nullptr) {
    log::Printf("parseBody error the member `data` of the request body is a JSON {}, not an object",
                data->KindName());
    return;
  }
  for (auto& [name, value] : *fields) Put(out, NormalizeNameIntoParamName(name), std::move(value));
}

void AddQuery(const interfaces::HttpRequestInterface& request, Map& out) {
  for (auto& [key, values] : ParseQuery(request.RawQuery())) {
    if (key.find('[') == std::string::npos) {
      Put(out, NormalizeNameIntoParamName(key), Value(std::move(values.front())));
      continue;
    }
    std::string bare;
    for (char c : key) {
      if (c != '[' && c != ']') bare += c;
    }
    List list;
    list.reserve(values.size());
    for (auto& v : values) list.emplace_back(std::move(v));
    Put(out, NormalizeNameIntoParamName(bare), Value(std::move(list)));
  }
}

}  // namespace

Map ParseBody(const interfaces::HttpRequestInterface& request, bool data_envelope,
              interfaces::DebugLoggerInterface* debug) {
  Map out;
  AddHeaders(request, out);
  AddCookies(request, out);
  AddBody(request, data_envelope, debug, out);
  for (const auto& [name, value] : request.PathVars()) Put(out, name, Value(value));
  AddQuery(request, out);
  return out;
}

}  // namespace quillmar
