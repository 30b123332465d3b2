#include "request/logic_request_params_parser.h"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "request/errors.h"

namespace quillmar::request {

namespace {

template <class T>
const T* Capability(const interfaces::QueryParamPtr& param) {
  return dynamic_cast<const T*>(param.get());
}

bool IsNoneOrEmptyText(const Value& v) {
  if (v.IsNull()) return true;
  const std::string* s = v.GetString();
  return s != nullptr && s->empty();
}

}  // namespace

Result<interfaces::SafeData> queryParamsParser::Parse(const Context& ctx, const interfaces::QueryPtr& query,
                                                      const Map& data) const {
  interfaces::SafeData safe;
  std::vector<std::string> missing;
  // Parameters the server fills itself; the raw data may not name them.
  std::set<std::string, std::less<>> internal;

  for (const auto& param : query->GetParams()) {
    const std::string& name = param->GetName();
    const Value* found = data.Find(name);
    const bool present = found != nullptr;
    Value value = present ? *found : Value();
    bool is_set = present;
    std::string sql_text;

    if (auto* sql = Capability<interfaces::QueryParamSqlDataInterface>(param); sql && !sql->GetSqlValue().empty()) {
      sql_text = sql->GetSqlValue();
      internal.insert(name);
      is_set = true;
    }

    if (auto* server = Capability<interfaces::QueryParamServerSideDataInterface>(param);
        server && !server->GetServerSideData().empty()) {
      const std::string& expression = server->GetServerSideData();
      auto result = extractor_->ParseExpression(ctx, expression);
      if (result.ok()) {
        value = std::move(result).value();
        is_set = true;
      } else {
        log::Printf("error parsing expression `{}`", expression);
        value = Value();
        is_set = false;
      }
      internal.insert(name);
    }

    if (auto* def = Capability<interfaces::QueryParamDefaultValueInterface>(param);
        def && IsNoneOrEmptyText(value) && !def->GetDefaultValue().IsNull()) {
      value = def->GetDefaultValue();
      is_set = true;
    }

    if (!is_set) {
      if (param->IsRequired() && !present) missing.push_back(name);
      continue;
    }

    if (const std::string* text = value.GetString()) value = sanitizer_->Sanitize(*text);
    safe[name] = std::make_shared<interfaces::RequestParamSafeData>(param, std::move(value), std::move(sql_text));
  }

  if (!missing.empty()) return errors::Make<queryParamsParserErrors>(std::move(missing));

  for (const auto& [key, value] : data) {
    if (internal.contains(key)) {
      return errors::New(fmt::format(
          "calling query `{}`. you try to override param `{}` that is expected to be generated internally. Call failed",
          query->GetId(), key));
    }
    if (auto* created = value.GetNative<interfaces::QueryParamInternallyCreatedDataInterface>()) {
      auto declaration = created->GetInternallyCreatedParam();
      if (!declaration) {
        return errors::New(fmt::format("internally created value `{}` has no parameter declaration", key));
      }
      safe[key] = std::make_shared<interfaces::RequestParamSafeData>(std::move(declaration), created->GetInternalData(),
                                                                     std::string());
    }
    if (auto* override_value = value.GetNative<interfaces::OverrideParamInterface>()) {
      for (const auto& param : query->GetParams()) {
        if (param->GetName() != key) continue;
        // A script's own value: used as given, null included.
        safe[key] = std::make_shared<interfaces::RequestParamSafeData>(param, override_value->GetOverrideParamValue(),
                                                                       std::string());
        break;
      }
    }
  }

  return safe;
}

}  // namespace quillmar::request
