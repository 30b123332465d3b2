#include "rest/request_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "common/normalize.h"
#include "common/url_query.h"
#include "middleware/http_error.h"
#include "rest/rest_client_error.h"

namespace quillmar::rest {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string Escape(std::string_view text, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += char(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return Unreserved(c) || std::string_view("!#$%&'*+^`|").find(char(c)) != std::string_view::npos;
  });
}

Error Refused(std::string_view where) {
  return middleware::NewHttpError(400, fmt::format("a parameter value holds a line break: {}", where));
}

// The run's parameters with every value as its percent-escaped text, for
// building the address: what a caller sends stays one path segment or one
// query value.
class escapedParams final : public interfaces::QueryContextDataInterface {
 public:
  explicit escapedParams(const interfaces::QueryContextDataInterface& parent) : parent_(parent) {
    for (const auto& [name, safe] : parent.GetSafeData()) {
      if (!safe) continue;
      const Value& v = safe->GetData();
      std::string text;
      if (const std::string* s = v.GetString()) {
        text = *s;
      } else if (auto encoded = json::Marshal(v); encoded.ok()) {
        text = std::move(*encoded);
      } else {
        safe_.emplace(name, safe);  // the builder reports it as for any template
        continue;
      }
      safe_.emplace(name, std::make_shared<interfaces::RequestParamSafeData>(safe->GetParam(),
                                                                              Value(Escape(text, false)),
                                                                              safe->GetSqlValue()));
    }
  }

  const interfaces::SafeData& GetSafeData() const override { return safe_; }
  const Map& GetBaseRequestData() const override { return parent_.GetBaseRequestData(); }
  const Context& GetContext() const override { return parent_.GetContext(); }
  const interfaces::SqlTxPtr& GetSqlTxConnection() const override { return parent_.GetSqlTxConnection(); }
  const std::string& GetSqlTxConnectionId() const override { return parent_.GetSqlTxConnectionId(); }

 private:
  const interfaces::QueryContextDataInterface& parent_;
  interfaces::SafeData safe_;
};

Error CheckAddress(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return errors::New(fmt::format("unsupported protocol scheme in \"{}\"", url));
  std::string scheme(url.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return errors::New(fmt::format("unsupported protocol scheme \"{}\"", scheme));
  std::string_view rest = url.substr(scheme_end + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    return errors::New("http: no Host in request URL");
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return errors::New("invalid control character or blank in URL");
  }
  return {};
}

}  // namespace

std::string QueryEscape(std::string_view text) { return Escape(text, true); }

std::string UrlForLog(std::string_view url) {
  std::string out(url.substr(0, url.find_first_of("?#")));
  size_t scheme_end = out.find("://");
  size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t host_end = out.find('/', start);
  size_t at = out.rfind('@', host_end == std::string::npos ? out.size() : host_end);
  if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  return out;
}

Result<HttpClientRequest> requestBuilder::Build(const Context& /*ctx*/, const ConnectionRestConfig& connection,
                                                RestClientRequestDefinition query,
                                                const interfaces::QueryContextDataInterface& params) const {
  const std::string address_template = fmt::format("{}{}", connection.GetHost(), query.GetPath());
  Result<std::string> raw_address = body_builder_->BuildBody(address_template, params);
  if (!raw_address.ok()) return raw_address.error();
  if (HoldsLineBreak(*raw_address)) return Refused("address");
  Result<std::string> address = body_builder_->BuildBody(address_template, escapedParams(params));
  if (!address.ok()) return address.error();

  Result<std::string> body = body_builder_->BuildBodyJSON(query.GetBody().Data(), params);
  if (!body.ok()) return ParseRestClientError(body.error());

  std::string url = std::move(*address);
  if (size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);  // never sent
  if (Error err = CheckAddress(url)) return ParseRestClientError(err);

  std::string raw_query;
  if (size_t q = url.find('?'); q != std::string::npos) {
    raw_query = url.substr(q + 1);
    url.resize(q);
  }
  QueryValues values = ParseQuery(raw_query);
  for (const HttpQueryParam& entry : query.GetQueryParams()) {
    Result<std::string> value = body_builder_->BuildBody(entry.Value.Data(), params);
    if (!value.ok()) return ParseRestClientError(value.error());
    if (HoldsLineBreak(*value)) return Refused(fmt::format("query `{}`", entry.Name));
    auto it = std::find_if(values.begin(), values.end(), [&](const auto& kv) { return kv.first == entry.Name; });
    if (it == values.end()) {
      values.emplace_back(entry.Name, std::vector<std::string>{std::move(*value)});
    } else {
      it->second.push_back(std::move(*value));
    }
  }
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string encoded;
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!encoded.empty()) encoded += '&';
      encoded += QueryEscape(name);
      encoded += '=';
      encoded += QueryEscape(value);
    }
  }
  if (!encoded.empty()) url += "?" + encoded;

  HttpClientRequest request;
  request.method = query.GetMethod().empty() ? "GET" : query.GetMethod();
  if (!IsToken(request.method)) return ParseRestClientError(errors::New(fmt::format("invalid method \"{}\"", request.method)));
  request.url = std::move(url);
  request.body = std::move(*body);
  for (const HttpQueryHeader& header : query.GetHeaders()) {
    if (!IsToken(header.Name)) {
      return ParseRestClientError(errors::New(fmt::format("invalid header field name \"{}\"", header.Name)));
    }
    Result<std::string> value = body_builder_->BuildBody(header.Value, params);
    if (!value.ok()) return ParseRestClientError(value.error());
    if (HoldsLineBreak(*value) || value->find('\0') != std::string::npos) {
      return Refused(fmt::format("header `{}`", CanonicalHeaderKey(header.Name)));
    }
    request.headers.emplace_back(CanonicalHeaderKey(header.Name), std::move(*value));
  }
  return request;
}

}  // namespace quillmar::rest
