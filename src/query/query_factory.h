#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "interfaces/query.h"

namespace quillmar::query {

/// Makes the empty record of a query type that a family registered. Factory is
/// safe from any number of threads once registration is over. Fails with
/// "query factory invalid type %s" for a type nobody registered (compared exactly).
class queryFactory final : public interfaces::QueryFactoryInterface, public interfaces::QueryTypeRegistryInterface {
 public:
  void RegisterQueryType(std::string type, Maker make) override;
  /// `file` is not read here: decoding is the next component's job.
  Result<std::shared_ptr<interfaces::QueryTypeInterface>> Factory(std::string_view type,
                                                                  std::string_view file) const override;

 private:
  std::map<std::string, Maker, std::less<>> types_;
};

}  // namespace quillmar::query
