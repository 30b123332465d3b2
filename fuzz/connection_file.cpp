// Connection definition files from arbitrary bytes, decoded the way the
// connection registry decodes a file: its type first, then the record of that
// type.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/context.h"
#include "common/json_decode.h"
#include "connection/connection_factory.h"
#include "connection/connection_factory_json.h"
#include "fuzz_check.h"
#include "mysql/types.h"
#include "query/query_factory.h"
#include "rabbit/types.h"
#include "rest/types.h"

namespace {

using quillmar::fuzz::Check;
namespace connection = quillmar::connection;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept for the whole process, so later inputs pay only for
  // decoding. The registrars take a query registry as well; the one here exists just to satisfy
  // that parameter.
  static const auto* const factory = [] {
    auto types = std::make_shared<connection::factory>();
    auto ignored = std::make_shared<quillmar::query::queryFactory>();
    quillmar::mysql::RegisterTypes(*ignored, *types);
    quillmar::rest::RegisterTypes(*ignored, *types);
    quillmar::rabbit::RegisterTypes(*ignored, *types);
    return new connection::factoryJson(types);
  }();

  std::string_view file(reinterpret_cast<const char*>(data), size);
  auto type = quillmar::json::DecodeType(file, "connectionEnvelope");
  // A refused file is an ordinary outcome and ends the run quietly, here and after the factory
  // call; only a failed Check aborts.
  if (!type.ok()) return 0;
  auto record = factory->Factory(quillmar::Context::Background(), *type, file);
  if (!record.ok()) return 0;
  // Must come before the type check, which dereferences the record. Check does not return on
  // failure.
  Check(*record != nullptr, "the factory gave no record and no error");
  Check((*record)->GetType() == *type, "the record's type is not the file's type", *type);
  return 0;
}
