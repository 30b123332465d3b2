#pragma once

#include <map>
#include <string>
#include <utility>

#include "page_action/script_text.h"
#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "pagination": page numbers kept in three state members named after its id.
class pageComponentPagination final : public pageComponentBase,
                                      public withVisibility,
                                      public interfaces::ValidationInterface,
                                      public interfaces::PageComponentRendererGetStatesJs {
 public:
  pageComponentPagination()
      : pageComponentBase("pagination.html", {"onClick", "onClickSuccess", "onClickError", "onClickFinally"}, true) {}

  std::pair<Map, Map> ValidationData() const override;
  /// "active": script text, "return true" when absent.
  std::map<std::string, std::string> GetState() const override;

  std::string GetCurrentPageDataKeyName() const { return GetComponentId() + "CurrentPage"; }
  std::string GetItemsCountDataKeyName() const { return GetComponentId() + "ItemsCount"; }
  std::string GetItemsPerPageDataKeyName() const { return GetComponentId() + "ItemsPerPage"; }
  const Value& GetItemsPerPage() const { return ItemsPerPage; }
  /// Script text: `itemsPerPage` as JSON ("null" when absent).
  std::string GetItemsPerPageJs() const;

  JavascriptEncoder Active;
  Value ItemsPerPage;

 protected:
  void DecodeMembers(json::FieldBinder& b) override;
};

}  // namespace quillmar::page_component
