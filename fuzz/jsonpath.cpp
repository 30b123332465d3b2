// JSONPath expressions from arbitrary bytes, compiled and evaluated over one
// small fixed document (maps, a record, lists, every scalar kind).

#include "utils/jsonpath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "fuzz_check.h"

namespace {

using quillmar::Value;
using quillmar::fuzz::Check;
namespace jsonpath = quillmar::utils::jsonpath;

// Parsed on the first call and then shared as const, so every input is evaluated over the same
// values and a stored input gives the same result when run again.
const Value& Document() {
  static const Value* const document = [] {
    auto parsed = quillmar::json::Parse(R"({
      "store": {
        "book": [
          {"category": "reference", "author": "Nigel Rees", "title": "Sayings", "price": 8.95},
          {"category": "fiction", "author": "Evelyn Waugh", "title": "Sword", "price": 12.99, "isbn": "0-553"},
          {"category": "fiction", "author": "J. R. R. Tolkien", "price": 22.99, "tags": ["a", "b", [1, [2]]]}
        ],
        "bicycle": {"color": "red", "price": 19.95, "gears": null, "electric": false}
      },
      "key with blanks": {"": 0, "x.y": -1, "\u00e9t\u00e9": "summer"},
      "numbers": [0, -0, 1e300, -1.5, 9007199254740993, 3, 2, 1],
      "empty": {"list": [], "map": {}, "text": ""},
      "user": {"id": 7, "roles": ["admin", "editor"], "profile": {"name": "Ann", "age": 41}}
    })");
    // Fail aborts, so the value is taken below only from a successful parse.
    if (!parsed.ok()) quillmar::fuzz::Fail("the fixed document does not parse", parsed.error().Text());
    Value doc = std::move(parsed).value();
    // Records are walked like maps; give the document one.
    doc.GetMap()->Set("record",
                      Value(quillmar::Record{{"b", Value(2)}, {"a", Value(quillmar::List{1, "x", nullptr})}}));
    return new Value(std::move(doc));
  }();
  return *document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view expression(reinterpret_cast<const char*>(data), size);
  auto path = jsonpath::Compile(expression);
  if (!path.ok()) {
    // The one-step Evaluate must refuse the same expressions; there is no compiled path to test
    // further.
    Check(!jsonpath::Evaluate(expression, Document()).ok(), "Evaluate accepted what Compile refused");
    return 0;
  }
  std::string_view trimmed = expression;
  // For text made of blanks alone the search gives npos, which min turns into the full length, so
  // everything is removed.
  trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of(" \t\r\n")));
  // On empty text npos + 1 wraps to 0 and nothing is removed. For "  $.a " the prefix step leaves
  // "$.a " with its last non-blank at 2, so 4 - 3 = 1 character goes.
  trimmed.remove_suffix(trimmed.size() - std::min(trimmed.size(), trimmed.find_last_not_of(" \t\r\n") + 1));
  Check(path->Expression() == trimmed, "Expression() is not the text compiled without its surrounding blanks");
  // A definite path may fail here; the checks below then ask only that both ways of evaluating
  // fail with the same text.
  auto result = path->Evaluate(Document());
  if (!path->IsDefinite()) {
    // An indefinite path gives the list of its matches and never fails.
    Check(result.ok(), "an indefinite path failed", result.ok() ? "" : result.error().Text());
    Check(result->IsList(), "an indefinite path gave something other than a list");
  }
  auto once = jsonpath::Evaluate(expression, Document());
  // Has to come before the comparisons: once both sides are known to agree, each branch can read
  // the value or the error of both.
  Check(once.ok() == result.ok(), "Evaluate and Compile+Evaluate disagree on failing");
  if (result.ok()) {
    Check(*once == *result, "Evaluate and Compile+Evaluate give different values");
  } else {
    Check(once.error().Text() == result.error().Text(), "Evaluate and Compile+Evaluate fail differently");
  }
  return 0;
}
