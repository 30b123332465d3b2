#include "page_action/factory.h"

#include <fmt/format.h>

#include "common/json.h"
#include "page_action/javascript.h"
#include "page_action/notification.h"
#include "page_action/query.h"
#include "page_action/reload.h"
#include "page_action/static_data.h"

namespace quillmar::page_action {

Result<std::shared_ptr<pageAction>> Factory(std::string_view type, const Value& raw) {
  if (type == "query") return std::shared_ptr<pageAction>(std::make_shared<pageComponentQuery>());
  if (type == "reload") return std::shared_ptr<pageAction>(std::make_shared<pageComponentReload>());
  if (type == "javascript") return std::shared_ptr<pageAction>(std::make_shared<PageComponentJavascript>());
  if (type == "static-data") return std::shared_ptr<pageAction>(std::make_shared<PageComponentStaticDataList>());
  if (type == "notification") return std::shared_ptr<pageAction>(std::make_shared<pageComponentNotification>());
  return errors::New(fmt::format("component `{}` was not found {}", type, json::ToString(raw)));
}

}  // namespace quillmar::page_action
