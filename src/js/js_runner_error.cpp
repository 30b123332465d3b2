#include "js/js_runner_error.h"

#include "js/data_js_response.h"
#include "js/logic_js_utils.h"

namespace quillmar::js {

Value jsRunnerError::ToValue() const {
  Map headers;
  for (const auto& [name, value] : Headers) headers.Set(name, Value(value));
  return Value(Record{{"error", Value(Err)},
                      {"data", Data},
                      {"statusCode", Value(StatusCode)},
                      {"headers", Value(std::move(headers))}});
}

Error NewFromJavascriptResponse(const JavascriptResponse& response) {
  Error failure = response.GetResponseError();
  std::string text = failure ? failure.Text() : std::string("javascript run failed");
  Value data = response.RawData();
  if (data.IsNull()) data = Value(Map{{"error", Value(text)}});
  int64_t status = response.StatusCodeSet();
  return errors::Make<jsRunnerError>(std::move(text), DereferenceEngineValue(data), status > 0 ? status : 400,
                                     response.GetHeaders(), failure);
}

}  // namespace quillmar::js
