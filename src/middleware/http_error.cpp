/*
 * Turns an error into a JSON answer. Logging, the choice of status and body, and the encoding all
 * come before the first write to the client.
 */
#include "middleware/http_error.h"

#include "common/json.h"
#include "common/log.h"

namespace quillmar::middleware {

void JsonErrorResponseMiddleware::JsonError(interfaces::HttpResponseWriterInterface& writer,
                                            const quillmar::Error& err) const {
  // A writer without this interface cannot report an earlier answer, so the error is then written
  // regardless.
  if (auto* has_data = dynamic_cast<const interfaces::ResponseWriterHasDataInterface*>(&writer)) {
    if (has_data->HasResponseData()) return;
  }
  Value body(Map{{"error", Value("An error has occurred")}});
  log::Printf("{}", err.Text());
  writer.Header().Set("Content-Type", "application/json");
  if (const auto* inner = errors::As<interfaces::HttpResponseErrorInterface>(err)) {
    if (quillmar::Error cause = inner->GetError()) log::Printf("{}", cause.Text());
  }
  int status = 500;
  // Status and data are replaced together, so the general text never goes out with a specific
  // status.
  if (const auto* aware = errors::As<interfaces::HttpResponseInterface>(err)) {
    status = aware->GetStatusCode();
    body = aware->GetData();
  }
  std::string encoded;
  // A failed encoding drops any partial text; the status is still sent, with an empty body.
  if (json::Write(body, encoded)) encoded.clear();
  writer.WriteHeader(status);
  if (quillmar::Error write_err = writer.Write(encoded)) log::Printf("{}", write_err.Text());
}

}  // namespace quillmar::middleware
