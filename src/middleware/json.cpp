/*
 * Encodes the whole value to text first and only then sets the header, the status and the body, in
 * that order.
 */
#include "middleware/json.h"

#include "common/json.h"

namespace quillmar::middleware {

Result<std::string> EncodeJsonAnswer(const Value& value) {
  json::WriteOptions options;
  options.escape_html = true;
  options.trailing_newline = true;
  return json::Marshal(value, options);
}

Error WriteJsonAnswer(interfaces::HttpResponseWriterInterface& writer, int status, const Value& value) {
  auto encoded = EncodeJsonAnswer(value);
  // The writer is still untouched here, so the caller can send a different answer.
  if (!encoded.ok()) return encoded.error();
  writer.Header().Set("Content-Type", "application/json");
  writer.WriteHeader(status);
  return writer.Write(*encoded);
}

}  // namespace quillmar::middleware
