// Query definition files from arbitrary bytes, decoded the way the query
// registry decodes a file (its type first, then the record of that type) and
// then validated like the registry validates them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/json_decode.h"
#include "connection/connection_factory.h"
#include "fuzz_check.h"
#include "js/types.h"
#include "mysql/types.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "query/query_validator.h"
#include "rabbit/types.h"
#include "rest/types.h"
#include "utils/validator.h"

namespace {

using quillmar::fuzz::Check;
namespace query = quillmar::query;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* const factory = [] {
    auto types = std::make_shared<query::queryFactory>();
    auto connections = std::make_shared<quillmar::connection::factory>();
    quillmar::mysql::RegisterTypes(*types, *connections);
    quillmar::js::RegisterTypes(*types);
    quillmar::rest::RegisterTypes(*types, *connections);
    quillmar::rabbit::RegisterTypes(*types, *connections);
    return new query::queryFactoryJson(types);
  }();
  static const auto* const validator =
      new query::QueryValidator(nullptr, std::make_shared<quillmar::utils::Validator>());

  std::string_view file(reinterpret_cast<const char*>(data), size);
  auto type = quillmar::json::DecodeType(file, "queryEnvelope");
  if (!type.ok()) return 0;
  auto record = factory->Factory(*type, file);
  if (!record.ok()) return 0;
  Check(*record != nullptr, "the factory gave no record and no error");
  const auto& decoded = **record;
  for (const auto& param : decoded.GetParams()) Check(param != nullptr, "a decoded parameter is missing");
  (void)validator->Validate(decoded);
  return 0;
}
