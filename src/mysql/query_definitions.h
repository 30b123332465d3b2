#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/json_decodable.h"
#include "interfaces/query.h"
#include "interfaces/query_param_fields.h"
#include "interfaces/sql_statements.h"
#include "interfaces/validation.h"

namespace quillmar::mysql {

// The six SQL query records and their parameter declarations. Records are
// decoded by the query registry (DecodeJson), get their external SQL texts
// loaded, are validated, and are then shared read-only by every run.

using interfaces::SelectPaginatedInterface;
using interfaces::SqlSelectQueryInterface;

/// SQL text written inline (a JSON text) or kept in a file ({"path": "sql/x.sql"},
/// relative to the project directory) that the registry loads before hand-out.
class sqlQueryContent final : public interfaces::ExternalFileContentInterface {
 public:
  sqlQueryContent() = default;
  explicit sqlQueryContent(std::string query, std::string path = {})
      : query_(std::move(query)), path_(std::move(path)) {}

  /// A text, or an object with a non-empty `path`; anything else fails as a
  /// text of the wrong kind would, naming `owner`.`field`.
  Error Decode(const Value& v, std::string_view owner, std::string_view field);

  const std::string& GetPath() const override { return path_; }
  void SetContent(std::string content) override { query_ = std::move(content); }
  const std::string& GetSqlQuery() const { return query_; }

 private:
  std::string query_;
  std::string path_;
};

/// `resultType` of a select: every row or the first one only.
class QueryMysqlSelectResultType {
 public:
  enum class Kind { List, Single };

  QueryMysqlSelectResultType() = default;
  explicit QueryMysqlSelectResultType(Kind kind) : kind_(kind) {}

  /// Exactly "list" or "single"; any other text fails with
  /// "resultType must be either `list` or `single` is `%s`".
  Error Decode(const Value& v, std::string_view owner);
  Kind kind() const { return kind_; }
  bool IsSingle() const { return kind_ == Kind::Single; }
  std::string_view String() const { return kind_ == Kind::Single ? "single" : "list"; }

 private:
  Kind kind_ = Kind::List;
};

/// `pagination` of the select records; accepted and carried, consulted nowhere.
struct QueryMysqlSelectPagination {
  int64_t RowsPerPage = 0;
};

/// A parameter of the select, paginated select, update and delete records.
/// The SQL-value capability is offered only by declarations whose file gives
/// `sqlValue` (Share picks the class); GetSqlValue is empty when it is absent.
class SqlQueryParam : public interfaces::QueryParamFields, public interfaces::QueryParamColumnNameInterface {
 public:
  /// Decodes one entry of `params`.
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);
  /// The shared declaration, offering the SQL value only when SqlValue is set.
  static interfaces::QueryParamPtr Share(SqlQueryParam param);

  const std::string& GetColumnName() const override { return Column; }
  const std::string& GetSqlValue() const;

  std::string Column;
  std::optional<std::string> SqlValue;
};

/// A column of the insert record.
class QueryMysqlInsertColumn final : public interfaces::QueryParamFields,
                                     public interfaces::QueryParamSqlDataInterface,
                                     public interfaces::QueryParamColumnNameInterface {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);

  const std::string& GetSqlValue() const override { return SqlValue; }
  const std::string& GetColumnName() const override { return ColumnName; }

  std::string ColumnName;
  std::string SqlValue;
};

/// A parameter of the exec record; it names no column.
class QuerySqlExecParam final : public interfaces::QueryParamFields,
                                public interfaces::QueryParamSqlDataInterface,
                                public interfaces::QueryParamColumnNameInterface {
 public:
  static Result<interfaces::QueryParamPtr> FromJson(const Value& v);

  const std::string& GetSqlValue() const override { return SqlValue; }
  const std::string& GetColumnName() const override { return empty_; }

  std::string SqlValue;

 private:
  std::string empty_;
};

/// The keys every SQL record shares. `Type` is the text that selected the record.
class sqlQueryCommon : public interfaces::QueryRecordFields, public interfaces::JsonDecodableInterface {
 public:
  const std::string& GetConnectionId() const override { return Connection; }
  const std::string& GetType() const override { return Type; }

  std::string Type;
  std::string Connection;

 protected:
  static const std::string& TextOf(const std::optional<sqlQueryContent>& content);
};

/// "sql-select".
class QueryMysqlSelect final : public sqlQueryCommon,
                               public SqlSelectQueryInterface,
                               public interfaces::ExternalFileContentListInterface,
                               public interfaces::ValidationInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetQuery() const override { return TextOf(Query); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;
  std::pair<Map, Map> ValidationData() const override;

  std::optional<sqlQueryContent> Query;
  QueryMysqlSelectPagination Pagination;
  QueryMysqlSelectResultType ResultType;
};

/// "sql-select-paginated".
class QueryMysqlSelectPaginated final : public sqlQueryCommon,
                                        public SelectPaginatedInterface,
                                        public interfaces::ExternalFileContentListInterface,
                                        public interfaces::ValidationInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetQuery() const override { return TextOf(Query); }
  const std::string& GetCountQuery() const override { return TextOf(QueryCount); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;
  /// Every parameter needs a name and the count text is required. Without a
  /// "page" or an "offset" parameter the page cannot be chosen, so such a
  /// query is refused (both keys reported).
  std::pair<Map, Map> ValidationData() const override;

  std::optional<sqlQueryContent> Query;
  std::optional<sqlQueryContent> QueryCount;
  QueryMysqlSelectPagination Pagination;
};

/// "sql-insert".
class QueryMysqlInsert final : public sqlQueryCommon,
                               public interfaces::ExternalFileContentListInterface,
                               public interfaces::ValidationInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetTable() const { return Table; }
  const std::string& GetSelectAfterInsertQuery() const { return TextOf(SelectAfterInsert); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;
  std::pair<Map, Map> ValidationData() const override;

  std::string Table;
  std::optional<sqlQueryContent> SelectAfterInsert;
};

/// "sql-update".
class QueryMysqlUpdate final : public sqlQueryCommon,
                               public interfaces::ExternalFileContentListInterface,
                               public interfaces::ValidationInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetTable() const { return Table; }
  const std::string& GetWhereQuery() const { return TextOf(WhereCondition); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;
  std::pair<Map, Map> ValidationData() const override;

  std::optional<sqlQueryContent> WhereCondition;
  std::string Table;
};

/// "sql-delete".
class QueryMysqlDelete final : public sqlQueryCommon,
                               public interfaces::ExternalFileContentListInterface,
                               public interfaces::ValidationInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetTable() const { return Table; }
  const std::string& GetWhereCondition() const { return TextOf(WhereCondition); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;
  /// A delete without a condition would empty the table: the condition is required.
  std::pair<Map, Map> ValidationData() const override;

  std::optional<sqlQueryContent> WhereCondition;
  std::string Table;
};

/// "sql-exec": any statement; nothing to validate.
class QuerySqlExec final : public sqlQueryCommon, public interfaces::ExternalFileContentListInterface {
 public:
  Error DecodeJson(const Value& v) override;
  const std::string& GetSqlQuery() const { return TextOf(Query); }
  std::vector<interfaces::ExternalFileContentInterface*> GetExternalFileContentList() override;

  std::optional<sqlQueryContent> Query;
};

}  // namespace quillmar::mysql
