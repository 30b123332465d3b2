/*
 * Turns finished spans into Cloud Trace batchWrite requests and builds the exporters that send
 * them. The factory checks project and endpoint, looks up credentials for the trace scope and
 * joins them with a curl client into an exporter. ExportSpans then writes the JSON by hand through
 * BatchWriteBody, posts it with Exchange and reports any status but 200 as an error. An exporter's
 * endpoint and project are fixed at construction and form part of each request's address.
 */
#include "google/trace_exporter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "common/json.h"
#include "google/token.h"
#include "rest/authorizing_client.h"
#include "rest/impl/curl_client.h"
#include "rest/request_builder.h"

namespace quillmar::google {

namespace {

// Cloud Trace keeps at most this many bytes of a display name.
constexpr size_t kMaxDisplayNameBytes = 128;

std::string Timestamp(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = std::time_t(ns / 1'000'000'000);
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder that has to
  // borrow a second: -1 ns gives secs 0 and frac -1, which become -1 and 999999999, printed as
  // 1969-12-31T23:59:59.999999999Z.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

// Cuts `name` to the limit without splitting a UTF-8 sequence; the bytes cut are counted.
std::pair<std::string_view, size_t> Truncated(std::string_view name) {
  if (name.size() <= kMaxDisplayNameBytes) return {name, 0};
  // name[keep] is the first byte to be cut; while it is a continuation byte, the cut moves back to
  // the start of that character. In a 130-byte name with a three-byte character at 126 to 128,
  // keep goes from 128 to 126 and 4 bytes are reported as cut.
  size_t keep = kMaxDisplayNameBytes;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return {name.substr(0, keep), name.size() - keep};
}

// Request addresses append "/v2/..." to the endpoint, so a trailing slash left in place would
// double up.
std::string TrimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Error CheckProjectId(std::string_view project) {
  const bool plain = !project.empty() && project.size() <= 100 && std::all_of(project.begin(), project.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == ':';
  });
  if (!plain) return errors::New("GOOGLE_CLOUD_PROJECT is not a project id (letters, digits, '-', '.', ':')");
  return {};
}

// The client is wrapped together with the token source, which is why ExportSpans sets no
// authorization header of its own.
cloudTraceExporter::cloudTraceExporter(std::shared_ptr<rest::HttpClient> client, interfaces::AccessTokenSourcePtr tokens,
                                       std::string endpoint, std::string project)
    : client_(std::make_shared<rest::authorizingClient>(std::move(client), std::move(tokens))),
      endpoint_(TrimSlash(std::move(endpoint))),
      project_(std::move(project)) {}

std::string cloudTraceExporter::BatchWriteBody(const std::vector<interfaces::SpanRecord>& spans) const {
  std::string out = R"({"spans":[)";
  bool first = true;
  for (const interfaces::SpanRecord& span : spans) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":)";
    json::WriteString(fmt::format("projects/{}/traces/{}/spans/{}", project_, span.trace_id, span.span_id), out);
    out += R"(,"spanId":)";
    json::WriteString(span.span_id, out);
    // A span without a parent leaves the field out instead of sending an empty id.
    if (!span.parent_span_id.empty()) {
      out += R"(,"parentSpanId":)";
      json::WriteString(span.parent_span_id, out);
    }
    auto [shown, cut] = Truncated(span.name);
    out += R"(,"displayName":{"value":)";
    json::WriteString(shown, out);
    // fmt reads the doubled brace as one literal '}', which closes the displayName object opened
    // above.
    out += fmt::format(R"(,"truncatedByteCount":{}}})", cut);
    out += fmt::format(R"(,"startTime":"{}","endTime":"{}")", Timestamp(span.start), Timestamp(span.end));
    // google.rpc.Code UNKNOWN: the run failed; its error text stays in the local log.
    if (span.failed) out += R"(,"status":{"code":2})";
    out += '}';
  }
  out += "]}";
  return out;
}

Error cloudTraceExporter::ExportSpans(const Context& ctx, const std::vector<interfaces::SpanRecord>& spans) {
  // An empty batch counts as success and sends no request.
  if (spans.empty()) return {};
  rest::HttpClientRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v2/projects/{}/traces:batchWrite", endpoint_, project_);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = BatchWriteBody(spans);
  Result<RawAnswer> answer = Exchange(*client_, ctx, request);
  if (!answer.ok()) return errors::Wrap("exporting spans: " + answer.error().Text(), answer.error());
  if (answer->status != 200) {
    // The answer is outside text bound for an error message: 300 bytes are enough to show the
    // cause, and blanking control characters keeps it on one line.
    std::string excerpt = answer->body.substr(0, 300);
    std::replace_if(excerpt.begin(), excerpt.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    return errors::New(fmt::format("exporting {} spans: {} answered status {}: {}", spans.size(),
                                   rest::UrlForLog(request.url), answer->status, excerpt));
  }
  return {};
}

cloudTraceExporterFactory::cloudTraceExporterFactory(
    std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials, std::string endpoint)
    : credentials_(std::move(credentials)), endpoint_(std::move(endpoint)) {}

Result<interfaces::SpanExporterPtr> cloudTraceExporterFactory::NewSpanExporter(const Context& ctx,
                                                                            std::string_view project) const {
  // Both checks come before the credentials lookup, so a bad setting fails early and no token is
  // sought for an endpoint that may not receive one. The project id also ends up in the request
  // path.
  if (Error err = CheckProjectId(project)) return err;
  if (Error err = CheckCredentialEndpoint(endpoint_, "trace endpoint")) return err;
  Result<interfaces::AccessTokenSourcePtr> tokens =
      credentials_->FindDefaultCredentials(ctx, {std::string(kTraceAppendScope)});
  if (!tokens.ok()) return tokens.error();
  rest::HttpClientSettings settings;
  settings.timeout = std::chrono::seconds(30);
  // The endpoint is copied, not moved: this method is const and the factory can build further
  // exporters.
  return interfaces::SpanExporterPtr(
      std::make_shared<cloudTraceExporter>(rest::impl::NewCurlClient(settings), *tokens, endpoint_, std::string(project)));
}

std::string TraceEndpointFromEnvironment() {
  const char* v = std::getenv("QUILLMAR_TRACE_ENDPOINT");  // NOLINT(concurrency-mt-unsafe): read once at start-up
  // A variable that is set but empty counts as unset; the value is not checked here but in
  // NewSpanExporter.
  return v == nullptr || *v == '\0' ? std::string(kDefaultTraceEndpoint) : std::string(v);
}

}  // namespace quillmar::google
