#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/json_decodable.h"
#include "interfaces/query.h"
#include "interfaces/query_param_fields.h"
#include "interfaces/validation.h"

namespace quillmar::js {

/// A declared parameter of a "javascript" query: no SQL text, no column.
class JavascriptQueryParam final : public interfaces::QueryParamFields {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);
};

/// A declared parameter of a "sql-builder" query; the same keys as a script's.
class JavascriptQueryBuilderParam final : public interfaces::QueryParamFields {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);
};

/// A "javascript" query: a script file of the `js` directory. The record
/// stores no type, and its file takes the connection's place. Nothing is
/// validated: a missing file shows when the script is loaded.
class JavascriptQuery final : public interfaces::QueryRecordFields,
                              public interfaces::JavascriptQueryInterface,
                              public interfaces::JavascriptQueryRawDataPassthroughInterface,
                              public interfaces::JsonDecodableInterface {
 public:
  static const std::string kType;  // "javascript"

  Error DecodeJson(const Value& v) override;

  const std::string& GetConnectionId() const override { return File; }
  const std::string& GetType() const override { return kType; }
  bool IsJavascript() const override { return true; }
  bool GetRawDataPassthrough() const override { return RawDataPassthrough; }
  const std::string& GetFile() const { return File; }

  std::string File;
  bool RawDataPassthrough = false;
};

/// A "sql-builder" query: a script composes the SQL that runs on `connection`.
/// Like a script query, its file takes the connection's place in GetConnectionId.
class JavascriptQueryBuilder final : public interfaces::QueryRecordFields,
                                     public interfaces::ValidationInterface,
                                     public interfaces::JsonDecodableInterface {
 public:
  static const std::string kType;  // "sql-builder"

  Error DecodeJson(const Value& v) override;

  const std::string& GetConnectionId() const override { return File; }
  const std::string& GetType() const override { return kType; }
  const std::string& GetFile() const { return File; }
  /// The "sql" connection the built statements run on.
  const std::string& GetSqlConnectionId() const { return Connection; }
  /// "file" and "connection" are both required.
  std::pair<Map, Map> ValidationData() const override;

  std::string File;
  std::string Connection;
};

}  // namespace quillmar::js
