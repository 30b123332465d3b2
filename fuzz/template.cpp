// The admin view template engine on arbitrary template text, run over data
// that tries to break out of every place. Whatever the template, parsing and
// execution end within their bounds, and no "<" of the data reaches the
// output unescaped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tmpl/safe_text.h"
#include "tmpl/template_set.h"

namespace {

using quillmar::Value;

const Value& Data() {
  static const Value* const data = [] {
    const Value evil("\"'`<qm-evil>&</script></title>-->javascript:x");
    return new Value(quillmar::Record{
        {"S", evil},
        {"L", Value(quillmar::List{evil, Value(1), Value(2.5), Value(true), Value()})},
        {"M", Value(quillmar::Map{{"k", evil}, {"n", Value()}})},
        {"N", Value(7)},
        {"H", quillmar::tmpl::Html("<b>ok</b>")},
        {"J", quillmar::tmpl::Script("{ok: 1}")},
    });
  }();
  return *data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmar::tmpl::ExecLimits limits;
  limits.max_output = 1 << 16;
  limits.max_steps = 100000;
  auto set = quillmar::tmpl::ParseSet({{"t", text}}, limits);
  if (!set.ok()) return 0;
  auto out = quillmar::tmpl::ExecuteToString(**set, "t", Data());
  if (!out.ok()) return 0;
  quillmar::fuzz::Check(out->size() <= limits.max_output, "output beyond its bound");
  if (text.find("qm-evil") == std::string_view::npos) {
    size_t at = out->find("<qm-evil");
    if (at != std::string::npos) {
      quillmar::fuzz::Fail("a value's '<' came out unescaped", std::string_view(*out).substr(at > 60 ? at - 60 : 0, 120));
    }
  }
  return 0;
}
