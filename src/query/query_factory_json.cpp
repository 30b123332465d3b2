/*
 * Turns a query file's text into a filled record by asking the base factory for a blank one and
 * letting it decode the parsed JSON in place.
 */
#include "query/query_factory_json.h"

#include <fmt/format.h>

#include "common/json.h"
#include "interfaces/json_decodable.h"

namespace quillmar::query {

Result<std::shared_ptr<interfaces::QueryTypeInterface>> queryFactoryJson::Factory(std::string_view type,
                                                                                  std::string_view file) const {
  auto record = base_->Factory(type, file);
  // A success holding a null record passes through undecoded; the caller must check for it, as
  // queryReader does.
  if (!record.ok() || !*record) return record;
  auto parsed = json::Parse(file);
  if (!parsed.ok()) return parsed.error();
  auto* decodable = dynamic_cast<interfaces::JsonDecodableInterface*>(record->get());
  if (!decodable) return errors::New(fmt::format("query type {} can not be decoded from a file", type));
  if (Error err = decodable->DecodeJson(*parsed)) return err;
  return record;
}

}  // namespace quillmar::query
