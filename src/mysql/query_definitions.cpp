/*
 * Decodes JSON into the SQL query records and their parameter declarations, and tells for each
 * record which texts to load and, except for the exec record, what to validate. A DecodeJson wraps
 * the value in a FieldBinder, binds the shared keys through BindCommon, then its own, and returns
 * the binder's error at the end. SQL texts pass through ContentInto into an optional
 * sqlQueryContent, which TextOf later reads, giving an empty text when absent. Order matters:
 * decode, then SetContent on the listed contents, then ValidationData, because the paginated and
 * delete rules look at the texts themselves.
 */
#include "mysql/query_definitions.h"

#include <fmt/format.h>

#include "common/json_decode.h"

namespace quillmar::mysql {

namespace {

using interfaces::ExternalFileContentInterface;
using interfaces::QueryParamPtr;

// Gives wrong-kind errors one wording. For owner "QueryMysqlSelect", field "resultType" and want
// "string" the text ends in "into field QueryMysqlSelect.resultType of type string".
Error KindError(const Value& v, std::string_view owner, std::string_view field, std::string_view want) {
  return errors::New(
      fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", v.KindName(), owner, field, want));
}

/// Binds the keys every SQL record shares; `from_json` decodes one parameter.
template <class FromJson>
void BindCommon(json::FieldBinder& b, sqlQueryCommon& q, std::string_view owner, std::string_view param_type,
                FromJson from_json) {
  // The caller's `from_json` decides the class behind `params`: insert records get
  // QueryMysqlInsertColumn, exec records QuerySqlExecParam, the other four SqlQueryParam.
  b.Bind("type", q.Type)
      .Bind("id", q.Id)
      .Bind("connection", q.Connection)
      .BindWith("params",
                [&](const Value& v) { return interfaces::DecodeParams(v, owner, param_type, from_json, q.Params); })
      .Bind("public", q.Public)
      .Bind("permissions", q.Permissions);
}

// The callback writes to `out` by reference and keeps `owner` and `field` as views, so the record
// and both texts must outlive it; callers pass literals for the names.
std::function<Error(const Value&)> ContentInto(std::optional<sqlQueryContent>& out, std::string_view owner,
                                               std::string_view field) {
  return [&out, owner, field](const Value& v) {
    // Decoding into a local first leaves `out` untouched on failure, so a half-decoded content
    // never lands in the record.
    sqlQueryContent content;
    if (Error err = content.Decode(v, owner, field)) return err;
    out = std::move(content);
    return Error();
  };
}

std::function<Error(const Value&)> PaginationInto(QueryMysqlSelectPagination& out) {
  return [&out](const Value& v) {
    json::FieldBinder b(v, "QueryMysqlSelectPagination");
    b.Bind("rowsPerPage", out.RowsPerPage);
    return b.error();
  };
}

// The pointer aims inside the record's own optional, so it is valid only while the record stays in
// place and the optional is not reset. Inline texts are listed as well; they differ from file
// texts by their empty path.
void AddContent(std::vector<ExternalFileContentInterface*>& list, std::optional<sqlQueryContent>& content) {
  if (content) list.push_back(&*content);
}

// Index 0 gives "[0]", index 1 gives "[1]".
std::string ParamKey(size_t index) { return fmt::format("[{}]", index); }

// A null parameter counts as one with an empty name. The static string is needed because a
// reference is returned.
const std::string& NameOf(const QueryParamPtr& param) {
  static const std::string kEmpty;
  return param ? param->GetName() : kEmpty;
}

}  // namespace

// --- sqlQueryContent ---

Error sqlQueryContent::Decode(const Value& v, std::string_view owner, std::string_view field) {
  // Null succeeds and changes nothing, so a fresh content keeps an empty text and an empty path.
  if (v.IsNull()) return {};
  if (v.IsString()) {
    query_ = v.AsString();
    // Each successful branch clears the other member, so a path and an inline text are never both
    // left over from decoding: "SELECT 1" sets only query_, while {"path": "sql/x.sql"} sets only
    // path_ and GetSqlQuery stays empty until SetContent runs.
    path_.clear();
    return {};
  }
  if (v.IsMap()) {
    json::FieldBinder b(v, "sqlQueryContent");
    const Value* path = b.Find("path");
    if (path && path->IsString() && !path->AsString().empty()) {
      path_ = path->AsString();
      query_.clear();
      return {};
    }
  }
  // Without a usable path the value can only be the text itself.
  return KindError(v, owner, field, "string");
}

// --- QueryMysqlSelectResultType ---

Error QueryMysqlSelectResultType::Decode(const Value& v, std::string_view owner) {
  // Null keeps the current kind, which is List unless another was set before.
  if (v.IsNull()) return {};
  if (!v.IsString()) return KindError(v, owner, "resultType", "string");
  // The comparison is exact, case included: "List" fails with the text "resultType must be either
  // `list` or `single` is `List`".
  const std::string& text = v.AsString();
  if (text == "list") {
    kind_ = Kind::List;
  } else if (text == "single") {
    kind_ = Kind::Single;
  } else {
    return errors::New(fmt::format("resultType must be either `list` or `single` is `{}`", text));
  }
  return {};
}

// --- parameters ---

namespace {

/// The declaration of a file that gives `sqlValue`.
class sqlQueryParamWithSqlValue final : public SqlQueryParam, public interfaces::QueryParamSqlDataInterface {
 public:
  // Takes over a plain declaration by moving it into the base. The extra interface is the only
  // difference, so code that casts to QueryParamSqlDataInterface finds it here and not on a bare
  // SqlQueryParam.
  explicit sqlQueryParamWithSqlValue(SqlQueryParam param) : SqlQueryParam(std::move(param)) {}
  // The base method is not virtual and belongs to an unrelated class, so this override is what
  // links the interface to it.
  const std::string& GetSqlValue() const override { return SqlQueryParam::GetSqlValue(); }
};

}  // namespace

const std::string& SqlQueryParam::GetSqlValue() const {
  static const std::string kEmpty;
  return SqlValue ? *SqlValue : kEmpty;
}

QueryParamPtr SqlQueryParam::Share(SqlQueryParam param) {
  // Presence decides, not content: a `sqlValue` of "" still selects the subclass, and its
  // GetSqlValue then returns an empty text.
  if (param.SqlValue) return std::make_shared<const sqlQueryParamWithSqlValue>(std::move(param));
  return std::make_shared<const SqlQueryParam>(std::move(param));
}

Result<QueryParamPtr> SqlQueryParam::FromJson(const Value& v) {
  SqlQueryParam p;
  json::FieldBinder b(v, "SqlQueryParam");
  b.Bind("name", p.Name)
      .Bind("type", p.Type)
      .Bind("column", p.Column)
      .Bind("required", p.Required)
      .Bind("default", p.Default)
      .BindWith("sqlValue",
                [&p](const Value& sql) {
                  // Decoded by hand because SqlValue is optional: it stays unset when the key is
                  // absent, which is what Share tests.
                  if (!sql.IsString()) return KindError(sql, "SqlQueryParam", "sqlValue", "string");
                  p.SqlValue = sql.AsString();
                  return Error();
                })
      .Bind("serverValue", p.ServerValue);
  if (Error err = b.error()) return err;
  // The type is checked only after binding has succeeded, since it reads what the binder has
  // filled in.
  if (Error err = p.CheckDataType()) return err;
  return Share(std::move(p));
}

namespace {

/// The keys an insert column and an exec parameter share, bound after any of
/// the caller's own (`b` decodes into `*p`); an unknown `type` is refused.
template <class Param>
Result<QueryParamPtr> BindSqlDataParam(json::FieldBinder& b, std::shared_ptr<Param> p) {
  // `b` writes into the heap object that `p` owns. Handing the shared_ptr over by move does not
  // relocate that object, so fields the caller bound earlier stay valid.
  b.Bind("name", p->Name)
      .Bind("type", p->Type)
      .Bind("sqlValue", p->SqlValue)
      .Bind("required", p->Required)
      .Bind("serverValue", p->ServerValue)
      .Bind("default", p->Default);
  if (Error err = b.error()) return err;
  if (Error err = p->CheckDataType()) return err;
  return QueryParamPtr(std::move(p));
}

}  // namespace

Result<QueryParamPtr> QueryMysqlInsertColumn::FromJson(const Value& v) {
  auto p = std::make_shared<QueryMysqlInsertColumn>();
  json::FieldBinder b(v, "QueryMysqlInsertColumn");
  // The insert spells its column key "columnName", whereas SqlQueryParam reads "column".
  b.Bind("columnName", p->ColumnName);
  return BindSqlDataParam(b, std::move(p));
}

Result<QueryParamPtr> QuerySqlExecParam::FromJson(const Value& v) {
  auto p = std::make_shared<QuerySqlExecParam>();
  json::FieldBinder b(v, "QuerySqlExecParam");
  return BindSqlDataParam(b, std::move(p));
}

// --- records ---

const std::string& sqlQueryCommon::TextOf(const std::optional<sqlQueryContent>& content) {
  static const std::string kEmpty;
  return content ? content->GetSqlQuery() : kEmpty;
}

Error QueryMysqlSelect::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QueryMysqlSelect";
  json::FieldBinder b(v, std::string(kOwner));
  // The shared keys are bound before the record's own, and the binder's error is read once, after
  // the last key.
  BindCommon(b, *this, kOwner, "SqlQueryParam", &SqlQueryParam::FromJson);
  b.BindWith("query", ContentInto(Query, kOwner, "query"))
      .BindWith("pagination", PaginationInto(Pagination))
      .BindWith("resultType", [this, kOwner](const Value& rt) { return ResultType.Decode(rt, kOwner); });
  return b.error();
}

std::vector<ExternalFileContentInterface*> QueryMysqlSelect::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, Query);
  return list;
}

// The rules map is empty, so this record demands nothing, not even a query text.
std::pair<Map, Map> QueryMysqlSelect::ValidationData() const { return {Map{{"params", Value(Map())}}, Map()}; }

Error QueryMysqlSelectPaginated::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QueryMysqlSelectPaginated";
  json::FieldBinder b(v, std::string(kOwner));
  BindCommon(b, *this, kOwner, "SqlQueryParam", &SqlQueryParam::FromJson);
  b.BindWith("query", ContentInto(Query, kOwner, "query"))
      .BindWith("queryCount", ContentInto(QueryCount, kOwner, "queryCount"))
      .BindWith("pagination", PaginationInto(Pagination));
  return b.error();
}

std::vector<ExternalFileContentInterface*> QueryMysqlSelectPaginated::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, Query);
  AddContent(list, QueryCount);
  return list;
}

std::pair<Map, Map> QueryMysqlSelectPaginated::ValidationData() const {
  // ParamNamesRequired supplies matching data and rules for the parameter names; they are nested
  // under "params" beside the count text.
  auto [params_data, params_rules] = interfaces::ParamNamesRequired(Params);
  Map data{{"params", Value(std::move(params_data))}, {"queryCount", Value(GetCountQuery())}};
  Map rules{{"params", Value(std::move(params_rules))}, {"queryCount", Value("required")}};
  bool has_page_or_offset = false;
  for (const auto& param : Params) {
    const std::string& name = NameOf(param);
    if (name == "page" || name == "offset") has_page_or_offset = true;
  }
  // Either name is enough. Parameters "limit" and "offset" add no keys here, while "limit" alone
  // adds both "page" and "offset" with the value 0, which the "required" rule treats as missing.
  if (!has_page_or_offset) {
    data.Set("page", Value(0));
    data.Set("offset", Value(0));
    rules.Set("page", Value("required"));
    rules.Set("offset", Value("required"));
  }
  return {std::move(data), std::move(rules)};
}

Error QueryMysqlInsert::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QueryMysqlInsert";
  json::FieldBinder b(v, std::string(kOwner));
  BindCommon(b, *this, kOwner, "QueryMysqlInsertColumn", &QueryMysqlInsertColumn::FromJson);
  b.Bind("table", Table).BindWith("selectAfterInsert", ContentInto(SelectAfterInsert, kOwner, "selectAfterInsert"));
  return b.error();
}

// The file form of selectAfterInsert is loaded like every other SQL text:
// leaving it unloaded would silently skip the select after the insert.
std::vector<ExternalFileContentInterface*> QueryMysqlInsert::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, SelectAfterInsert);
  return list;
}

// Two columns give {"params": {"[0]": {}, "[1]": {}}} with no rules, so the entries are listed but
// nothing is demanded of them.
std::pair<Map, Map> QueryMysqlInsert::ValidationData() const {
  Map params;
  for (size_t i = 0; i < Params.size(); ++i) params.Set(ParamKey(i), Value(Map()));
  return {Map{{"params", Value(std::move(params))}}, Map()};
}

Error QueryMysqlUpdate::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QueryMysqlUpdate";
  json::FieldBinder b(v, std::string(kOwner));
  BindCommon(b, *this, kOwner, "SqlQueryParam", &SqlQueryParam::FromJson);
  b.BindWith("whereCondition", ContentInto(WhereCondition, kOwner, "whereCondition")).Bind("table", Table);
  return b.error();
}

std::vector<ExternalFileContentInterface*> QueryMysqlUpdate::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, WhereCondition);
  return list;
}

std::pair<Map, Map> QueryMysqlUpdate::ValidationData() const {
  // Data and rules share the key "params", so each name rule meets its own parameter.
  auto [data, rules] = interfaces::ParamNamesRequired(Params);
  return {Map{{"params", Value(std::move(data))}}, Map{{"params", Value(std::move(rules))}}};
}

Error QueryMysqlDelete::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QueryMysqlDelete";
  json::FieldBinder b(v, std::string(kOwner));
  BindCommon(b, *this, kOwner, "SqlQueryParam", &SqlQueryParam::FromJson);
  b.BindWith("whereCondition", ContentInto(WhereCondition, kOwner, "whereCondition")).Bind("table", Table);
  return b.error();
}

// Loaded like the update's condition: otherwise a condition kept in a file
// would always fail the "required" rule below.
std::vector<ExternalFileContentInterface*> QueryMysqlDelete::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, WhereCondition);
  return list;
}

// An absent condition and an empty one both arrive here as "", so both fail the rule. For a
// condition kept in a file, the text must be loaded before this is called.
std::pair<Map, Map> QueryMysqlDelete::ValidationData() const {
  return {Map{{"whereCondition", Value(GetWhereCondition())}}, Map{{"whereCondition", Value("required")}}};
}

Error QuerySqlExec::DecodeJson(const Value& v) {
  constexpr std::string_view kOwner = "QuerySqlExec";
  json::FieldBinder b(v, std::string(kOwner));
  // Exec parameters bind no column key, because the statement is taken whole from `query` rather
  // than built from columns.
  BindCommon(b, *this, kOwner, "QuerySqlExecParam", &QuerySqlExecParam::FromJson);
  b.BindWith("query", ContentInto(Query, kOwner, "query"));
  return b.error();
}

std::vector<ExternalFileContentInterface*> QuerySqlExec::GetExternalFileContentList() {
  std::vector<ExternalFileContentInterface*> list;
  AddContent(list, Query);
  return list;
}

}  // namespace quillmar::mysql
