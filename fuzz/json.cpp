// The JSON reader on arbitrary bytes. What it accepts is written back, and the
// text written must read again as an equal value and write the same bytes.

#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace {

using quillmar::Value;
using quillmar::fuzz::Check;
namespace json = quillmar::json;

void RoundTrip(const Value& value, const json::WriteOptions& options) {
  std::string written;
  if (auto err = json::Write(value, written, options)) {
    // Decoded JSON holds no NaN; only a number too large for a double
    // ("1e400", read as infinity) cannot be written back.
    Check(err.Text().rfind("json: unsupported value: ", 0) == 0, "Write failed on a decoded value", err.Text());
    return;
  }
  auto again = json::Parse(written);
  Check(again.ok(), "written JSON does not read again", written);
  Check(*again == value, "round trip changed the value", written);
  // Bytes are stable from the second write on: a negative zero is written as
  // "-0", which reads back as the integer 0.
  std::string rewritten;
  Check(!json::Write(*again, rewritten, options), "second Write failed", written);
  auto third = json::Parse(rewritten);
  Check(third.ok(), "rewritten JSON does not read again", rewritten);
  std::string stable;
  Check(!json::Write(*third, stable, options), "third Write failed", rewritten);
  Check(stable == rewritten, "writing the value read back gives other bytes", rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = json::ParseFirst(text);
  auto whole = json::Parse(text);
  if (!whole.ok()) return 0;
  // Exactly one value and white space: any byte more makes the text invalid.
  Check(!json::Parse(std::string(text) + "x").ok(), "Parse accepted a text with a byte after its value");
  Check(first.ok(), "Parse accepted a text that ParseFirst refused");
  Check(*first == *whole, "Parse and ParseFirst read different values");

  RoundTrip(*whole, {});
  json::WriteOptions plain;
  plain.escape_html = false;
  RoundTrip(*whole, plain);
  json::WriteOptions pretty;
  pretty.prefix = "  ";
  pretty.indent = "\t";
  pretty.trailing_newline = true;
  RoundTrip(*whole, pretty);
  return 0;
}
