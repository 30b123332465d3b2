#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/value.h"

namespace quillmar::interfaces {

/// One declared parameter of a query.
class QueryParamTypeInterface {
 public:
  virtual ~QueryParamTypeInterface() = default;
  virtual const std::string& GetName() const = 0;
  virtual bool IsRequired() const = 0;
};
using QueryParamPtr = std::shared_ptr<const QueryParamTypeInterface>;

// Optional capabilities of a parameter declaration.

class QueryParamDefaultValueInterface {
 public:
  virtual ~QueryParamDefaultValueInterface() = default;
  /// Null means there is no default.
  virtual const Value& GetDefaultValue() const = 0;
};

class QueryParamSqlDataInterface {
 public:
  virtual ~QueryParamSqlDataInterface() = default;
  /// When not empty, SQL text used instead of a bound value; callers may not send the parameter.
  virtual const std::string& GetSqlValue() const = 0;
};

class QueryParamColumnNameInterface {
 public:
  virtual ~QueryParamColumnNameInterface() = default;
  virtual const std::string& GetColumnName() const = 0;
};

class QueryParamServerSideDataInterface {
 public:
  virtual ~QueryParamServerSideDataInterface() = default;
  /// When not empty, a JSONPath expression over {config, user} whose result is the value.
  virtual const std::string& GetServerSideData() const = 0;
};

/// The type a parameter declares for its value (`type` in its file).
enum class ParamDataType { Undeclared, Text, Integer, Number, Boolean };

/// The accepted type names, blank-separated: text, integer, number and boolean,
/// each under two names.
inline constexpr std::string_view kParamDataTypeNames = "string text int integer number float bool boolean";

/// The type of a declared name: the empty name is Undeclared, an unknown name none.
inline std::optional<ParamDataType> ParamDataTypeOf(std::string_view name) {
  if (name.empty()) return ParamDataType::Undeclared;
  if (name == "string" || name == "text") return ParamDataType::Text;
  if (name == "int" || name == "integer") return ParamDataType::Integer;
  if (name == "number" || name == "float") return ParamDataType::Number;
  if (name == "bool" || name == "boolean") return ParamDataType::Boolean;
  return std::nullopt;
}

class QueryParamDataTypeInterface {
 public:
  virtual ~QueryParamDataTypeInterface() = default;
  /// The declared type name as written; empty when the parameter declares none.
  virtual const std::string& GetDataType() const = 0;
};

// Capabilities of system objects placed into raw request data (never sent by clients).

/// The entry becomes a parameter value under its key even when not declared.
class QueryParamInternallyCreatedDataInterface {
 public:
  virtual ~QueryParamInternallyCreatedDataInterface() = default;
  virtual Value GetInternalData() const = 0;
  virtual QueryParamPtr GetInternallyCreatedParam() const = 0;
};

/// A script's explicit value for a declared parameter; used as it is, unsanitised.
class OverrideParamInterface {
 public:
  virtual ~OverrideParamInterface() = default;
  virtual const std::string& GetOverrideParamName() const = 0;
  virtual const Value& GetOverrideParamValue() const = 0;
};

/// A decoded query file. Immutable once its registry hands it out.
class QueryTypeInterface {
 public:
  virtual ~QueryTypeInterface() = default;
  virtual const std::string& GetConnectionId() const = 0;
  virtual const std::string& GetId() const = 0;
  virtual const std::vector<QueryParamPtr>& GetParams() const = 0;
  /// Selects the runner.
  virtual const std::string& GetType() const = 0;
  virtual bool IsPublic() const = 0;
};
using QueryPtr = std::shared_ptr<const QueryTypeInterface>;

// Optional capabilities of a query definition.

class PermissionRolesAware {
 public:
  virtual ~PermissionRolesAware() = default;
  virtual const std::vector<std::string>& GetPermissionRoles() const = 0;
};

/// SQL text kept inline or in a file named relative to the project directory.
class ExternalFileContentInterface {
 public:
  virtual ~ExternalFileContentInterface() = default;
  /// Empty when the content is written inline.
  virtual const std::string& GetPath() const = 0;
  virtual void SetContent(std::string content) = 0;
};

/// Offered by definitions with external content; used by the registry before hand-out.
class ExternalFileContentListInterface {
 public:
  virtual ~ExternalFileContentListInterface() = default;
  /// The elements that are present (absent keys are left out).
  virtual std::vector<ExternalFileContentInterface*> GetExternalFileContentList() = 0;
};

class JavascriptQueryInterface {
 public:
  virtual ~JavascriptQueryInterface() = default;
  virtual bool IsJavascript() const = 0;
};

class JavascriptQueryRawDataPassthroughInterface {
 public:
  virtual ~JavascriptQueryRawDataPassthroughInterface() = default;
  virtual bool GetRawDataPassthrough() const = 0;
};

/// Makes a query from its file bytes. Mutable until the registry hands it out.
class QueryFactoryInterface {
 public:
  virtual ~QueryFactoryInterface() = default;
  virtual Result<std::shared_ptr<QueryTypeInterface>> Factory(std::string_view type, std::string_view file) const = 0;
};

/// Where query families make their types known, each under the "type" name of
/// its files. Called while main wires the components, before any query is
/// read; not safe at the same time as reads.
class QueryTypeRegistryInterface {
 public:
  using Maker = std::function<std::shared_ptr<QueryTypeInterface>()>;
  virtual ~QueryTypeRegistryInterface() = default;
  virtual void RegisterQueryType(std::string type, Maker make) = 0;
};

/// A list together with an error: registries return what they have beside the
/// first problem they met (for example a validation failure).
template <class T>
struct WithError {
  T value;
  Error err;
};

class QueryListSingle {
 public:
  virtual ~QueryListSingle() = default;
  virtual Result<QueryPtr> GetQuery(const Context& ctx, std::string_view id) const = 0;
};

/// A query registry; safe from any number of threads.
class QueryListInterface : public QueryListSingle {
 public:
  virtual WithError<std::vector<QueryPtr>> GetQueries(const Context& ctx) const = 0;
};

}  // namespace quillmar::interfaces
