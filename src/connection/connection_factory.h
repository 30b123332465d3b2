#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "interfaces/connection.h"

namespace quillmar::connection {

/// Makes the empty record of a connection type that a family registered
/// ("sql", "rest", "rabbit"), compared exactly. Any other type fails with
/// "connection factory invalid type %s". Factory is safe from any number of
/// threads once registration is over.
class factory final : public interfaces::ConnectionFactoryInterface,
                      public interfaces::ConnectionTypeRegistryInterface {
 public:
  void RegisterConnectionType(std::string type, Maker make) override;
  Result<std::shared_ptr<interfaces::ConnectionInterface>> Factory(const Context& ctx, std::string_view type,
                                                                   std::string_view file) const override;

 private:
  std::map<std::string, Maker, std::less<>> types_;
};

}  // namespace quillmar::connection
