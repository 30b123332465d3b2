/*
 * Flattens an HTTP request into one parameter map. ParseBody runs its sources in a fixed order:
 * headers, cookies, body, path variables, query string. They write through Put, whose Set
 * replaces, so when two sources yield the same name the later one wins: a query `id` replaces a
 * path variable `id`. Path variables and the members of a body read without the envelope keep
 * their names; the other names are normalized first. An unreadable body is logged and adds
 * nothing, while the other sources still count.
 */
#include "common/parse_body.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A double quote is refused here, so AddCookies strips the surrounding pair before it checks the
// value.
bool IsCookieValueByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

void AddHeaders(const interfaces::HttpRequestInterface& request, Map& out) {
  // Fields sharing a canonical name form one header with several values.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  std::unordered_map<std::string, size_t> index;
  for (const auto& [name, value] : request.Headers()) {
    std::string key = CanonicalHeaderKey(name);
    // The position stored is the one the emplace_back below is about to fill, so nothing may be
    // appended between the two. With `X-Id: 1` and `x-id: 2` as the first fields, both arrive at
    // slot 0 and become the list 1, 2.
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

// "a=1; b=\"two\"": malformed pairs are skipped, quotes around a value are removed.
void AddCookies(const interfaces::HttpRequestInterface& request, Map& out) {
  for (const auto& [header, line] : request.Headers()) {
    if (CanonicalHeaderKey(header) != "Cookie") continue;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // The first `=` splits the pair, so `a=b=c` is `a` with the value `b=c`.
      size_t eq = part.find('=');
      if (part.empty() || eq == std::string_view::npos) continue;
      std::string_view name = part.substr(0, eq);
      std::string_view value = part.substr(eq + 1);
      if (name.empty()) continue;
      bool valid = true;
      for (char c : name) valid = valid && IsTokenByte(c);
      // The size test keeps a lone quote from counting as both ends; a value of just two quotes
      // becomes empty and is stored.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      for (char c : value) valid = valid && IsCookieValueByte(c);
      if (!valid) continue;
      Put(out, NormalizeNameIntoParamName(name), Value(value));
    }
  }
}

void AddBody(const interfaces::HttpRequestInterface& request, bool data_envelope, Map& out) {
  const std::string& body = request.Body();
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return;
  auto decoded = json::Parse(body);
  if (!decoded.ok()) {
    log::Printf("parseBody error {}", decoded.error().Text());
    return;
  }
  Map* members = decoded->GetMap();
  if (members == nullptr) {
    log::Printf("parseBody error the request body is a JSON {}, not an object", decoded->KindName());
    return;
  }
  if (!data_envelope) {
    // Names stay as written here, so `user_name` is stored as `user_name`; inside the envelope it
    // becomes `username`.
    for (auto& [name, value] : *members) Put(out, name, std::move(value));
    return;
  }
  Value* data = members->Find("data");
  // A missing or null `data` means no fields and is not logged, unlike a `data` of another kind.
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
    // The opening bracket alone decides the shape: `a=1&a=2` stores the text 1, while
    // `a[]=1&a[]=2` stores the list 1, 2 under `a`, and a single `a[]=1` is still a list.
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

Map ParseBody(const interfaces::HttpRequestInterface& request, bool data_envelope) {
  Map out;
  AddHeaders(request, out);
  AddCookies(request, out);
  AddBody(request, data_envelope, out);
  for (const auto& [name, value] : request.PathVars()) Put(out, name, Value(value));
  AddQuery(request, out);
  return out;
}

}  // namespace quillmar
