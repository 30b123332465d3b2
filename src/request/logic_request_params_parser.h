#pragma once

#include <memory>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"
#include "interfaces/query.h"
#include "interfaces/request_param_interface.h"
#include "interfaces/sanitizer.h"
#include "request/logic_request_params_parser_server_data.h"

namespace quillmar::request {

/// Turns a run's raw data into the safe data of a query: only declared
/// parameters, defaults, server-side values and SQL texts, each value held to
/// its parameter's declared type, and every text (also inside lists and maps)
/// passed through the HTML sanitizer; a script's override values are typed but
/// not sanitised. Refuses missing required parameters and values that do not
/// fit their declared type (status 400), and raw data that tries to set a
/// parameter the server fills itself. Stateless and safe from any number of
/// threads.
class queryParamsParser final {
 public:
  queryParamsParser(std::shared_ptr<const logicRequestParamsParserServerData> extractor,
                    std::shared_ptr<const interfaces::Sanitizer> sanitizer)
      : extractor_(std::move(extractor)), sanitizer_(std::move(sanitizer)) {}

  Result<interfaces::SafeData> Parse(const Context& ctx, const interfaces::QueryPtr& query, const Map& data) const;

 private:
  std::shared_ptr<const logicRequestParamsParserServerData> extractor_;
  std::shared_ptr<const interfaces::Sanitizer> sanitizer_;
};

}  // namespace quillmar::request
