#include "rest/rest_response.h"

namespace quillmar::rest {

namespace {

Map HeaderLists(const HttpHeaders& headers) {
  Map out;
  for (const auto& [name, values] : headers) {
    List list(values.begin(), values.end());
    out.Set(name, Value(std::move(list)));
  }
  return out;
}

}  // namespace

Value RestHttpResponse::Export() const {
  return Value(Record{{"statusCode", Value(StatusCode)}, {"headers", Value(HeaderLists(Headers))}, {"bodyJson", BodyJson}});
}

Value RestHttpResponse::EnginePrepare(const interfaces::ScriptEngineInterface& engine) const {
  std::shared_ptr<const std::string> body = body_;
  return engine.Object("preparing the rest response for the script",
                       {{"statusCode", Value(StatusCode)},
                        {"headers", Value(HeaderLists(Headers))},
                        {"bodyJson", BodyJson},
                        {"getBodyString", engine.Function("getBodyString", [body] { return Value(*body); })},
                        {"getBodyBytes", engine.Function("getBodyBytes", [body] { return Value(Bytes{*body}); })}});
}

}  // namespace quillmar::rest
