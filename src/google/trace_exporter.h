#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/credentials.h"
#include "interfaces/trace_export.h"
#include "rest/http_client.h"

namespace quillmar::google {

inline constexpr std::string_view kDefaultTraceEndpoint = "https://cloudtrace.googleapis.com";
inline constexpr std::string_view kTraceAppendScope = "https://www.googleapis.com/auth/trace.append";

/// Writes batches of spans to the Cloud Trace v2 API of one project
/// (POST {endpoint}/v2/projects/{project}/traces:batchWrite), authorised with
/// the bearer tokens of `tokens`.
class cloudTraceExporter final : public interfaces::SpanExporterInterface {
 public:
  cloudTraceExporter(std::shared_ptr<rest::HttpClient> client, interfaces::AccessTokenSourcePtr tokens,
                     std::string endpoint, std::string project);

  Error ExportSpans(const Context& ctx, const std::vector<interfaces::SpanRecord>& spans) override;

  /// The request body for `spans`.
  std::string BatchWriteBody(const std::vector<interfaces::SpanRecord>& spans) const;

 private:
  std::shared_ptr<rest::HttpClient> client_;
  std::string endpoint_;
  std::string project_;
};

/// A Cloud Trace project id: letters, digits, "-", "." and ":" (domain-scoped
/// projects), at most 100 characters; nothing that changes the request path.
Error CheckProjectId(std::string_view project);

/// Builds exporters to `endpoint` (QUILLMAR_TRACE_ENDPOINT, by default the
/// public API) with credentials from `credentials`.
class cloudTraceExporterFactory final : public interfaces::SpanExporterFactoryInterface {
 public:
  cloudTraceExporterFactory(std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials,
                            std::string endpoint);

  Result<interfaces::SpanExporterPtr> NewSpanExporter(const Context& ctx, std::string_view project) const override;

 private:
  std::shared_ptr<const interfaces::CredentialsFinderInterface> credentials_;
  std::string endpoint_;
};

/// The endpoint from QUILLMAR_TRACE_ENDPOINT, or the public API.
std::string TraceEndpointFromEnvironment();

}  // namespace quillmar::google
