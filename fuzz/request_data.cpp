// The query-string, cookie and body parsers over a fake request. The input is
// laid out like a request head:
//
//   raw query string
//   Name: value        (header lines, Cookie among them, up to an empty line)
//
//   body
//
// ParseBody runs with and without the "data" envelope.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "request/cookies.h"
#include "common/log.h"
#include "common/normalize.h"
#include "request/parse_body.h"
#include "common/url_query.h"
#include "fuzz_check.h"
#include "interfaces/http.h"

namespace {

using quillmar::fuzz::Check;

// Cuts the first line off rest and returns it without its "\n" or one "\r" before that: "a\r\nb"
// returns "a" and leaves "b". Without a newline the whole text is the line and rest becomes empty;
// npos + 1 would wrap to 0, rest would never shrink, and the loop in MakeRequest would not end.
std::string_view NextLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Takes its view by value, so NextLine advances a private copy. "q\nA: 1\n\nhi" gives the raw
// query "q", one header A with value "1", and the body "hi".
quillmar::interfaces::HttpRequestData MakeRequest(std::string_view input) {
  quillmar::interfaces::HttpRequestData request;
  request.method = "POST";
  request.path = "/items/7";
  request.path_vars = {{"id", "7"}};
  request.raw_query = std::string(NextLine(input));
  while (!input.empty()) {
    std::string_view line = NextLine(input);
    if (line.empty()) break;
    // A line without a colon becomes a name with an empty value. Just one leading space is
    // dropped, so "A:  b" keeps " b". Repeated and empty names are kept as they come.
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  // Whatever follows the empty line, byte for byte; empty when the input ends within the headers.
  request.body = std::string(input);
  return request;
}

// Compares addresses, not contents: a copy with equal text fails, while an empty view at the very
// end of whole passes.
bool Within(std::string_view part, const std::string& whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void CheckQuery(std::string_view raw) {
  auto query_form = quillmar::QueryUnescape(raw);
  auto path_form = quillmar::PathUnescape(raw);
  // Agreement here is what allows path_form to be dereferenced once query_form is known to hold a
  // value.
  Check(query_form.has_value() == path_form.has_value(), "query and path unescaping disagree on validity");
  if (query_form) {
    Check(query_form->size() == path_form->size(), "query and path unescaping give different lengths");
    for (size_t i = 0; i < query_form->size(); ++i) {
      char q = (*query_form)[i], p = (*path_form)[i];
      // "a+b" unescapes to "a b" as a query and stays "a+b" as a path; no other difference is
      // allowed.
      Check(q == p || (p == '+' && q == ' '), "query and path unescaping differ beyond '+'");
    }
  }

  auto values = quillmar::ParseQuery(raw);
  std::set<std::string> keys;
  size_t count = 0;
  for (const auto& [key, list] : values) {
    Check(!key.empty(), "ParseQuery kept an empty key");
    Check(!list.empty(), "ParseQuery kept a key without values");
    Check(keys.insert(key).second, "ParseQuery listed a key twice");
    count += list.size();
  }
  // Two '&' split a query into at most three pairs, and an empty query is still allowed one.
  Check(count <= static_cast<size_t>(std::count(raw.begin(), raw.end(), '&')) + 1,
        "ParseQuery found more pairs than the query has");
}

void CheckCookies(const quillmar::interfaces::HttpRequestData& request) {
  for (auto [name, value] : quillmar::RequestCookies(request)) {
    Check(!name.empty(), "a cookie without a name");
    bool inside = false;
    // Name and value must lie in the same header value, not in two different ones.
    for (const auto& [header, line] : request.headers) inside = inside || (Within(name, line) && Within(value, line));
    Check(inside, "a cookie does not view into a header of the request");
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (not below
    // 0x7f).
    for (char c : value) Check(c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\', "a cookie value byte");
  }
}

void CheckBody(const quillmar::interfaces::HttpRequestData& request, bool data_envelope) {
  quillmar::Map merged = quillmar::ParseBody(request, data_envelope);
  const std::string* previous = nullptr;
  for (const auto& [key, value] : merged) {
    Check(!key.empty(), "ParseBody kept an empty key");
    // Strict order also rules out duplicates: "a" after "a" fails. The pointer stays valid because
    // key refers into merged, which outlives the loop.
    Check(previous == nullptr || *previous < key, "ParseBody's map is not in strict key order");
    previous = &key;
  }
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bodies that are not JSON objects are logged; the log would drown the fuzzer's output.
  quillmar::log::SetSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must stay alive through CheckCookies, whose cookies are views into these headers.
  auto request = MakeRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckQuery(request.raw_query);
  for (const auto& [name, value] : request.headers) {
    std::string canonical = quillmar::CanonicalHeaderKey(name);
    Check(quillmar::CanonicalHeaderKey(canonical) == canonical, "CanonicalHeaderKey is not idempotent", name);
  }
  CheckCookies(request);
  CheckBody(request, false);
  CheckBody(request, true);
  return 0;
}
