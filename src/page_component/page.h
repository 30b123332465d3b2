#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interfaces/json_decodable.h"
#include "interfaces/page.h"
#include "interfaces/query.h"
#include "interfaces/validation.h"

namespace quillmar::page_component {

/// One page file: its id, name, roles and components. Immutable once listed.
class page final : public interfaces::PageInterface,
                   public interfaces::PermissionRolesAware,
                   public interfaces::ValidationInterface,
                   public interfaces::JsonDecodableInterface {
 public:
  const std::string& GetId() const override { return Id; }
  const std::string& GetName() const override { return Name; }
  const std::vector<interfaces::PageComponentPtr>& GetComponents() const override { return Components; }
  const std::vector<std::string>& GetPermissionRoles() const override { return PermissionRoles; }

  /// `id`, `name` and `permissions`; the components are built separately.
  Error DecodeJson(const Value& v) override;
  /// `id` and `name` "required"; under `components`, "components[%d]" for each
  /// component that offers validation data.
  std::pair<Map, Map> ValidationData() const override;

  std::string Id;
  std::string Name;
  std::vector<std::string> PermissionRoles;
  std::vector<interfaces::PageComponentPtr> Components;
};

}  // namespace quillmar::page_component
