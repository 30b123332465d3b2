#include "request/logic_request_params_parser.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "request/params_errors.h"
#include "request/logic_param_type.h"
#include "request/logic_sanitize_value.h"

namespace quillmar::request {

namespace {

// Null when the parameter does not implement T, so each caller tests the pointer before use.
template <class T>
const T* Capability(const interfaces::QueryParamPtr& param) {
  return dynamic_cast<const T*>(param.get());
}

bool IsNoneOrEmptyText(const Value& v) {
  if (v.IsNull()) return true;
  const std::string* s = v.GetString();
  return s != nullptr && s->empty();
}

const std::string& DeclaredTypeName(const interfaces::QueryParamPtr& param) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kNone;
  auto* declared = Capability<interfaces::QueryParamDataTypeInterface>(param);
  return declared ? declared->GetDataType() : kNone;
}

/// `value` as the parameter's declared type, or none. A type name the
/// registry refuses (a declaration that never went through it) takes no value.
std::optional<Value> Typed(const interfaces::QueryParamPtr& param, Value value) {
  auto type = interfaces::ParamDataTypeOf(DeclaredTypeName(param));
  if (!type) return std::nullopt;
  return ToDeclaredType(*type, std::move(value));
}

}  // namespace

Result<interfaces::SafeData> queryParamsParser::Parse(const Context& ctx, const interfaces::QueryPtr& query,
                                                      const Map& data) const {
  interfaces::SafeData safe;
  std::vector<std::string> missing;
  // Parameters the server fills itself; the raw data may not name them.
  std::set<std::string, std::less<>> internal;
  // Parameters whose value cannot be read as their declared type.
  std::set<std::string, std::less<>> wrong_type;

  for (const auto& param : query->GetParams()) {
    const std::string& name = param->GetName();
    const Value* found = data.Find(name);
    const bool present = found != nullptr;
    Value value = present ? *found : Value();
    bool is_set = present;
    std::string sql_text;

    // A SQL text counts as a value by itself: the parameter is stored even if its value stays
    // null.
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
        // Drops the caller's value too, so it cannot stand in for the failed expression; a default
        // may still fill the gap below.
        value = Value();
        is_set = false;
      }
      internal.insert(name);
    }

    // Runs after the expression, so an empty result from it also takes the default: "" with
    // default 10 gives 10.
    if (auto* def = Capability<interfaces::QueryParamDefaultValueInterface>(param);
        def && IsNoneOrEmptyText(value) && !def->GetDefaultValue().IsNull()) {
      value = def->GetDefaultValue();
      is_set = true;
    }

    if (!is_set) {
      // `present` is true here only after a failed expression. Such a name is not listed as
      // missing; the second pass refuses it through `internal`.
      if (param->IsRequired() && !present) missing.push_back(name);
      continue;
    }

    auto typed = Typed(param, std::move(value));
    if (!typed) {
      wrong_type.insert(name);
      continue;
    }
    SanitizeTexts(*sanitizer_, *typed);
    safe[name] = std::make_shared<interfaces::RequestParamSafeData>(param, std::move(*typed), std::move(sql_text));
  }

  if (!missing.empty()) return errors::Make<queryParamsParserErrors>(std::move(missing));

  // Plain values under other keys need nothing here: declared ones are already stored, and
  // undeclared ones never enter `safe`.
  for (const auto& [key, value] : data) {
    if (internal.contains(key)) {
      return errors::New(fmt::format(
          "calling query `{}`. you try to override param `{}` that is expected to be generated internally. Call failed",
          query->GetId(), key));
    }
    // The object brings its own declaration, so its key need not be a parameter of the query.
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
        // A script's own value: unsanitised and used even when null, but held
        // to the declared type like any other.
        auto typed = Typed(param, override_value->GetOverrideParamValue());
        if (!typed) {
          wrong_type.insert(key);
        } else {
          safe[key] = std::make_shared<interfaces::RequestParamSafeData>(param, std::move(*typed), std::string());
        }
        break;
      }
    }
  }

  if (!wrong_type.empty()) {
    std::vector<queryParamsTypeErrors::wrongParam> wrong;
    // The set is sorted by name, so walking the parameters restores declaration order; erasing
    // reports each name once.
    for (const auto& param : query->GetParams()) {
      if (wrong_type.erase(param->GetName()) > 0) wrong.push_back({param->GetName(), DeclaredTypeName(param)});
    }
    return errors::Make<queryParamsTypeErrors>(std::move(wrong));
  }
  return safe;
}

}  // namespace quillmar::request
