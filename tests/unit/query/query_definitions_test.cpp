/*
 * Turns small JSON query files into records through the query factory and checks the decoded
 * fields, the interfaces each parameter offers, and the exact texts of decode and validation
 * errors. Decode expects a record and DecodeError expects a refusal; both build a new factory over
 * the registered types. As then narrows a record to its concrete class, while Validation passes it
 * through the validator and returns the report as one text. Two tables of cases, one for parameter
 * capabilities and one for validation, run the same checks over many query types.
 */
#include "js/query_definitions.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "mysql/query_definitions.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "support/registered_types.h"
#include "query/query_validator.h"
#include "rabbit/query_publish.h"
#include "rest/query_definition.h"
#include "utils/validator.h"

namespace quillmar::query {
namespace {

using interfaces::QueryParamPtr;

/// Decodes a query file the way the registry does.
std::shared_ptr<interfaces::QueryTypeInterface> Decode(std::string_view type, std::string_view file) {
  queryFactoryJson factory(testing::RegisteredTypes().queries);
  auto record = factory.Factory(type, file);
  // This check does not end the test, so a refused file is reported with its error text and the
  // function still goes on to return null.
  EXPECT_TRUE(record.ok()) << record.error().Text();
  return record.ok() ? *record : nullptr;
}

// The mirror of Decode: a file that decodes after all is marked as a failure, and an empty Error
// is returned because there is none to read.
Error DecodeError(std::string_view type, std::string_view file) {
  queryFactoryJson factory(testing::RegisteredTypes().queries);
  auto record = factory.Factory(type, file);
  EXPECT_FALSE(record.ok());
  return record.ok() ? Error() : record.error();
}

// The returned reference points into the object that `q` owns and does not keep it alive. Passing
// a temporary, as in `As<T>(Decode(...)).GetBody()`, works within that one expression; a reference
// kept for later lines needs the shared pointer in a named variable.
template <class T>
const T& As(const std::shared_ptr<interfaces::QueryTypeInterface>& q) {
  auto* t = dynamic_cast<const T*>(q.get());
  // A null record and a record of another class both arrive here, since a cast of null gives null.
  // GoogleTest reports the exception as a failure of the running test.
  if (!t) throw std::bad_cast();
  return *t;
}

/// The validation text of a record as the registry reports it; empty when valid.
std::string Validation(const interfaces::QueryTypeInterface& q) {
  QueryValidator validator(nullptr, std::make_shared<utils::Validator>());
  return validator.Validate(q).Text();
}

// Asks by cast whether the object behind the pointer implements `T`. It says nothing about whether
// a value was set: an interface can be present while its getter returns an empty string.
template <class T>
bool Offers(const QueryParamPtr& p) {
  return dynamic_cast<const T*>(p.get()) != nullptr;
}

// --- SQL records ---

TEST(SqlQueryDefinitions, SelectDecodesEveryKey) {
  // The `J` delimiter is needed because the JSON contains `now()"`, whose `)"` would end a plain
  // raw string. The keys also show what decoding tolerates: `ID` in capitals fills the id, and the
  // key `unknown` is passed over without an error.
  auto q = Decode("sql-select", R"J({
    "type": "sql-select", "ID": "orders", "connection": "db", "query": "SELECT * FROM orders WHERE id = :id",
    "params": [{"name": "id", "type": "int", "column": "order_id", "required": true, "default": 5,
                "sqlValue": "now()", "serverValue": "$.user.id"}, {"name": "x", "default": null}],
    "pagination": {"rowsPerPage": 20}, "resultType": "single", "public": false,
    "permissions": ["admin", "sales"], "unknown": {"ignored": true}})J");
  const auto& s = As<mysql::QueryMysqlSelect>(q);
  EXPECT_EQ(s.GetType(), "sql-select");
  EXPECT_EQ(s.GetId(), "orders");
  EXPECT_EQ(s.GetConnectionId(), "db");
  EXPECT_EQ(s.GetQuery(), "SELECT * FROM orders WHERE id = :id");
  EXPECT_EQ(s.Pagination.RowsPerPage, 20);
  EXPECT_TRUE(s.ResultType.IsSingle());
  EXPECT_FALSE(s.IsPublic());
  EXPECT_EQ(s.GetPermissionRoles(), (std::vector<std::string>{"admin", "sales"}));
  // The next lines index into the list, so a wrong size has to stop the test here. Parameters keep
  // the order of the file: `id` is at 0 and `x` at 1.
  ASSERT_EQ(s.GetParams().size(), 2u);
  const auto& id = dynamic_cast<const mysql::SqlQueryParam&>(*s.GetParams()[0]);
  EXPECT_EQ(id.GetName(), "id");
  EXPECT_EQ(id.Type, "int");
  EXPECT_EQ(id.GetColumnName(), "order_id");
  EXPECT_TRUE(id.IsRequired());
  EXPECT_EQ(id.GetDefaultValue(), Value(5));
  EXPECT_EQ(id.GetSqlValue(), "now()");
  EXPECT_EQ(id.GetServerSideData(), "$.user.id");
  EXPECT_TRUE(s.GetParams()[1]->GetName() == "x");
  EXPECT_TRUE(dynamic_cast<const mysql::SqlQueryParam&>(*s.GetParams()[1]).GetDefaultValue().IsNull())
      << "a null default means no default";
}

TEST(SqlQueryDefinitions, ExactKeyWinsOverOtherCase) {
  // The exact spelling stands between the two others, so neither taking the first match nor
  // letting the last one win would give `exact`.
  auto q = Decode("sql-select", R"J({"type": "sql-select", "ID": "upper", "id": "exact", "Id": "mixed"})J");
  EXPECT_EQ(q->GetId(), "exact");
}

TEST(SqlQueryDefinitions, ResultType) {
  // Without the key the result is not single, the same as with an explicit `list`.
  EXPECT_FALSE(As<mysql::QueryMysqlSelect>(Decode("sql-select", R"J({"type": "sql-select"})J")).ResultType.IsSingle());
  EXPECT_FALSE(As<mysql::QueryMysqlSelect>(Decode("sql-select", R"J({"resultType": "list"})J")).ResultType.IsSingle());
  // The value is compared as a whole, so a text that merely contains both allowed words is
  // refused.
  EXPECT_EQ(DecodeError("sql-select", R"J({"resultType": "list|single"})J").Text(),
            "resultType must be either `list` or `single` is `list|single`");
  // An empty string is not treated like an absent key: the absent key decodes, the empty one is
  // refused.
  EXPECT_EQ(DecodeError("sql-select", R"J({"resultType": ""})J").Text(),
            "resultType must be either `list` or `single` is ``");
}

TEST(SqlQueryDefinitions, SqlTextIsInlineOrAPathObject) {
  auto inline_q = Decode("sql-select", R"J({"query": "SELECT 1"})J");
  // As gives a const reference, while the content list is a way to write into the record. The
  // factory hands out a pointer to a non-const record, so the const is cast away here.
  auto& select = const_cast<mysql::QueryMysqlSelect&>(As<mysql::QueryMysqlSelect>(inline_q));
  auto list = select.GetExternalFileContentList();
  // Inline text is listed too, with an empty path. The path, not the length of the list, tells
  // whether there is a file to load.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetPath(), "");

  auto file_q = Decode("sql-select", R"J({"query": {"path": "sql/a.sql"}})J");
  auto& from_file = const_cast<mysql::QueryMysqlSelect&>(As<mysql::QueryMysqlSelect>(file_q));
  list = from_file.GetExternalFileContentList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetPath(), "sql/a.sql");
  // The path is never returned as SQL: the query stays empty until content is set. The list entry
  // is tied to the record, so SetContent on it changes what GetQuery returns.
  EXPECT_EQ(from_file.GetQuery(), "");
  list[0]->SetContent("SELECT 2");
  EXPECT_EQ(from_file.GetQuery(), "SELECT 2");

  auto absent = Decode("sql-select-paginated", R"J({"query": "SELECT 1"})J");
  auto& paginated = const_cast<mysql::QueryMysqlSelectPaginated&>(As<mysql::QueryMysqlSelectPaginated>(absent));
  // A paginated record has two SQL texts, but only those present in the file are listed: `query`
  // gives the one entry and the missing `queryCount` gives none.
  EXPECT_EQ(paginated.GetExternalFileContentList().size(), 1u) << "an absent key offers nothing to load";
  EXPECT_EQ(paginated.GetCountQuery(), "");

  // Four wrong shapes: an empty path, an object without `path`, a bare number and a path that is a
  // number. Only the start and end of the message are compared, which leaves the kind of value
  // named between them open.
  for (const char* bad : {R"J({"query": {"path": ""}})J", R"J({"query": {"file": "a.sql"}})J", R"J({"query": 5})J",
                          R"J({"query": {"path": 7}})J"}) {
    Error err = DecodeError("sql-select", bad);
    EXPECT_TRUE(err.Text().starts_with("json: cannot unmarshal ")) << bad << ": " << err.Text();
    EXPECT_TRUE(err.Text().ends_with("into field QueryMysqlSelect.query of type string")) << err.Text();
  }
}

TEST(SqlQueryDefinitions, WriteRecordsDecodeTheirKeys) {
  // Insert parameters are a class of their own and take the column from `columnName`, where select
  // and update parameters take it from `column`. `:lastInsertId` stays in the decoded text as
  // written.
  auto ins = Decode("sql-insert", R"J({"type": "sql-insert", "id": "i", "connection": "db", "table": "notes",
      "selectAfterInsert": "SELECT * FROM notes WHERE id = :lastInsertId",
      "params": [{"columnName": "created_at", "name": "createdAt", "sqlValue": "now()", "required": true,
                  "serverValue": "$.config.x", "default": "d"}]})J");
  const auto& insert = As<mysql::QueryMysqlInsert>(ins);
  EXPECT_EQ(insert.GetTable(), "notes");
  EXPECT_EQ(insert.GetSelectAfterInsertQuery(), "SELECT * FROM notes WHERE id = :lastInsertId");
  const auto& column = dynamic_cast<const mysql::QueryMysqlInsertColumn&>(*insert.GetParams()[0]);
  EXPECT_EQ(column.GetColumnName(), "created_at");
  EXPECT_EQ(column.GetName(), "createdAt");
  EXPECT_EQ(column.GetSqlValue(), "now()");
  EXPECT_TRUE(column.IsRequired());
  EXPECT_EQ(column.GetServerSideData(), "$.config.x");
  EXPECT_EQ(column.GetDefaultValue(), Value("d"));

  auto upd = Decode("sql-update", R"J({"type": "sql-update", "table": "t", "whereCondition": "id = :id",
      "params": [{"name": "title", "column": "title"}]})J");
  // Update and delete read the same key, `whereCondition`, but return it through differently named
  // getters.
  EXPECT_EQ(As<mysql::QueryMysqlUpdate>(upd).GetWhereQuery(), "id = :id");
  EXPECT_EQ(As<mysql::QueryMysqlUpdate>(upd).GetTable(), "t");
  EXPECT_EQ(dynamic_cast<const mysql::SqlQueryParam&>(*upd->GetParams()[0]).GetColumnName(), "title");

  auto del = Decode("sql-delete", R"J({"type": "sql-delete", "table": "t", "whereCondition": "id = :id"})J");
  EXPECT_EQ(As<mysql::QueryMysqlDelete>(del).GetWhereCondition(), "id = :id");
  EXPECT_EQ(As<mysql::QueryMysqlDelete>(del).GetTable(), "t");

  auto exec = Decode("sql-exec", R"J({"type": "sql-exec", "query": "CALL p(:a)",
      "params": [{"name": "a", "sqlValue": "1", "required": true, "serverValue": "$.x", "default": 2}]})J");
  EXPECT_EQ(As<mysql::QuerySqlExec>(exec).GetSqlQuery(), "CALL p(:a)");
  const auto& p = dynamic_cast<const mysql::QuerySqlExecParam&>(*exec->GetParams()[0]);
  EXPECT_EQ(p.GetSqlValue(), "1");
  // A procedure parameter has the column getter although the file names no column, and then
  // returns an empty string.
  EXPECT_EQ(p.GetColumnName(), "");
  EXPECT_EQ(p.GetDefaultValue(), Value(2));
}

TEST(SqlQueryDefinitions, WrongKindsFailNamingTheField) {
  // A single object is not wrapped into a list of one. The message gives the kind that was found,
  // then the record and key, then the type that was needed.
  EXPECT_EQ(DecodeError("sql-update", R"J({"params": {"name": "a"}})J").Text(),
            "json: cannot unmarshal object into field QueryMysqlUpdate.params of type []SqlQueryParam");
  // For a fault inside a parameter the message names the parameter's class and key, not the query
  // that holds it.
  EXPECT_EQ(DecodeError("sql-insert", R"J({"params": [{"name": 1}]})J").Text(),
            "json: cannot unmarshal number into field QueryMysqlInsertColumn.name of type string");
  EXPECT_EQ(DecodeError("sql-select", R"J({"params": [{"sqlValue": true}]})J").Text(),
            "json: cannot unmarshal bool into field SqlQueryParam.sqlValue of type string");
  // Strings are not converted to booleans, so `"no"` is refused instead of being read as false.
  EXPECT_EQ(DecodeError("sql-select", R"J({"public": "no"})J").Text(),
            "json: cannot unmarshal string into field QueryMysqlSelect.public of type bool");
  // When the file as a whole has the wrong kind there is no key to name, so the message ends with
  // the record.
  EXPECT_EQ(DecodeError("sql-select", R"J([1])J").Text(), "json: cannot unmarshal array into QueryMysqlSelect");
}

// Which capabilities of a parameter declaration each record offers.
struct CapabilityCase {
  const char* name;
  const char* type;
  const char* file;
  // These two flags expect the matching interface to be present or absent on the parameter,
  // whatever value its getter would return.
  bool sql_value;
  bool column;
};

class ParamCapabilities : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(ParamCapabilities, AsDeclared) {
  const auto& c = GetParam();
  auto q = Decode(c.type, c.file);
  // Each file in the table declares exactly one parameter, and the test must stop otherwise
  // because element 0 is read next.
  ASSERT_EQ(q->GetParams().size(), 1u);
  const QueryParamPtr& p = q->GetParams()[0];
  // Defaults and server values are expected for each case alike, so they have no column in the
  // table. A parameter class without one of them would need a new flag in CapabilityCase.
  EXPECT_TRUE(Offers<interfaces::QueryParamDefaultValueInterface>(p));
  EXPECT_TRUE(Offers<interfaces::QueryParamServerSideDataInterface>(p));
  EXPECT_EQ(Offers<interfaces::QueryParamSqlDataInterface>(p), c.sql_value);
  EXPECT_EQ(Offers<interfaces::QueryParamColumnNameInterface>(p), c.column);
}

// For a select parameter the SQL value interface depends on the file: `"sqlValue": ""` offers it,
// because the key holds a string, while `"sqlValue": null` does not. Insert and exec parameters
// offer it even when the key is missing. The column interface depends on the type here: the SQL
// records that run their own statement have it, while script, builder, HTTP and publish records do
// not.
INSTANTIATE_TEST_SUITE_P(
    Records, ParamCapabilities,
    ::testing::Values(
        CapabilityCase{"SelectWithSqlValue", "sql-select", R"J({"params": [{"name": "a", "sqlValue": ""}]})J", true,
                       true},
        CapabilityCase{"SelectWithoutSqlValue", "sql-select", R"J({"params": [{"name": "a", "sqlValue": null}]})J",
                       false, true},
        CapabilityCase{"Paginated", "sql-select-paginated", R"J({"params": [{"name": "a"}]})J", false, true},
        CapabilityCase{"Update", "sql-update", R"J({"params": [{"name": "a", "sqlValue": "now()"}]})J", true, true},
        CapabilityCase{"Delete", "sql-delete", R"J({"params": [{"name": "a"}]})J", false, true},
        CapabilityCase{"Insert", "sql-insert", R"J({"params": [{"name": "a"}]})J", true, true},
        CapabilityCase{"Exec", "sql-exec", R"J({"params": [{"name": "a"}]})J", true, true},
        CapabilityCase{"Javascript", "javascript", R"J({"params": [{"name": "a"}]})J", false, false},
        CapabilityCase{"Builder", "sql-builder", R"J({"params": [{"name": "a"}]})J", false, false},
        CapabilityCase{"Rest", "rest", R"J({"params": [{"name": "a"}]})J", false, false},
        CapabilityCase{"RestProxy", "rest-proxy", R"J({"params": [{"name": "a"}]})J", false, false},
        CapabilityCase{"Publish", "rabbit-publish", R"J({"params": [{"name": "a"}]})J", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads through the concrete class on purpose of the cast: a parameter without an SQL value need
// not offer the SQL interface, as the table above shows, but its class still has the getter.
TEST(SqlQueryDefinitions, SqlValueIsEmptyWhenAbsent) {
  auto q = Decode("sql-select", R"J({"params": [{"name": "a"}]})J");
  EXPECT_EQ(dynamic_cast<const mysql::SqlQueryParam&>(*q->GetParams()[0]).GetSqlValue(), "");
}

// --- validation of every record ---

struct ValidationCase {
  const char* name;
  const char* type;
  const char* file;
  const char* expected;  // empty: valid
};

class RecordValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(RecordValidation, ReportsByPath) {
  const auto& c = GetParam();
  // The record is dereferenced at once, so each file in the table must decode without error; only
  // rules checked after decoding belong here.
  EXPECT_EQ(Validation(*Decode(c.type, c.file)), c.expected);
}

// Each reported path starts with the query's id, and list positions count from zero: with id `p`,
// an empty name in the second parameter gives `p.params.[1].name`. Several failures are joined by
// a comma and a line break, and stand in alphabetical order in these cases, so the texts must
// match in order too. An empty name fails just like an absent one. A paginated query needs `page`
// or `offset`: either one is enough, while `limit` alone reports both as missing.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordValidation,
    ::testing::Values(
        ValidationCase{"SelectChecksNothing", "sql-select", R"J({"id": "s", "params": [{"column": "a"}]})J", ""},
        ValidationCase{"PaginatedWithoutPageOrOffset", "sql-select-paginated",
                       R"J({"id": "p", "queryCount": "SELECT 1", "params": [{"name": "limit"}]})J",
                       "p.offset[required] ERROR Failed on the 'required' tag,\n"
                       "p.page[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"PaginatedWithPage", "sql-select-paginated",
                       R"J({"id": "p", "queryCount": "SELECT 1", "params": [{"name": "page"}]})J", ""},
        ValidationCase{"PaginatedWithOffset", "sql-select-paginated",
                       R"J({"id": "p", "queryCount": "SELECT 1", "params": [{"name": "offset"}]})J", ""},
        ValidationCase{"PaginatedNeedsCountAndNames", "sql-select-paginated",
                       R"J({"id": "p", "params": [{"name": "page"}, {"name": ""}]})J",
                       "p.params.[1].name[required] ERROR Failed on the 'required' tag,\n"
                       "p.queryCount[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"InsertChecksNothing", "sql-insert", R"J({"id": "i", "params": [{"columnName": "a"}]})J", ""},
        ValidationCase{"UpdateNeedsNames", "sql-update", R"J({"id": "orders", "params": [{"column": "a"}]})J",
                       "orders.params.[0].name[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"DeleteNeedsCondition", "sql-delete", R"J({"id": "d", "params": [{"name": "a"}]})J",
                       "d.whereCondition[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"DeleteWithCondition", "sql-delete", R"J({"id": "d", "whereCondition": "id = 1"})J", ""},
        ValidationCase{"ExecChecksNothing", "sql-exec", R"J({"id": "e", "params": [{"sqlValue": "1"}]})J", ""},
        ValidationCase{"JavascriptChecksNothing", "javascript", R"J({"id": "j", "params": [{}]})J", ""},
        ValidationCase{"BuilderNeedsFileAndConnection", "sql-builder", R"J({"id": "b"})J",
                       "b.connection[required] ERROR Failed on the 'required' tag,\n"
                       "b.file[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"BuilderComplete", "sql-builder", R"J({"id": "b", "file": "b.js", "connection": "db"})J", ""},
        ValidationCase{"PublishNeedsNames", "rabbit-publish", R"J({"id": "orders", "params": [{"type": "string"}]})J",
                       "orders.params.[0].name[required] ERROR Failed on the 'required' tag"},
        ValidationCase{"PublishWithNames", "rabbit-publish", R"J({"id": "orders", "params": [{"name": "a"}]})J", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test that does not use the fixture of the same name. The table's cases run under
// `Records/RecordValidation`, so the two do not mix.
TEST(RecordValidation, ExecAndScriptOfferNoValidationData) {
  // Neither class implements the validation interface, in line with the table, where both types
  // pass with a parameter that has no name.
  EXPECT_EQ(dynamic_cast<const interfaces::ValidationInterface*>(Decode("sql-exec", "{}").get()), nullptr);
  EXPECT_EQ(dynamic_cast<const interfaces::ValidationInterface*>(Decode("javascript", "{}").get()), nullptr);
}

// --- script records ---

TEST(JavascriptDefinitions, ScriptQuery) {
  auto q = Decode("javascript", R"J({"type": "javascript", "id": "save", "file": "save.js", "connection": "db",
      "params": [{"name": "id", "default": 10, "required": true, "serverValue": "$.user.id"}],
      "public": false, "rawDataPassthrough": true, "permissions": ["editor"]})J");
  // The file sets both `file` and `connection`, with different values, so the check of the
  // connection id below can tell which of them is returned.
  const auto& js = As<js::JavascriptQuery>(q);
  EXPECT_EQ(js.GetType(), "javascript");
  EXPECT_EQ(js.GetId(), "save");
  EXPECT_EQ(js.GetConnectionId(), "save.js") << "the script file takes the connection's place";
  EXPECT_TRUE(js.IsJavascript());
  EXPECT_TRUE(js.GetRawDataPassthrough());
  EXPECT_FALSE(js.IsPublic());
  EXPECT_EQ(js.GetPermissionRoles(), std::vector<std::string>{"editor"});
  const auto& p = dynamic_cast<const js::JavascriptQueryParam&>(*js.GetParams()[0]);
  EXPECT_EQ(p.GetName(), "id");
  EXPECT_EQ(p.GetDefaultValue(), Value(10));
  EXPECT_TRUE(p.IsRequired());
  EXPECT_EQ(p.GetServerSideData(), "$.user.id");
  // The flag can also be reached from the base record by a cast, without knowing the concrete
  // class.
  EXPECT_NE(dynamic_cast<const interfaces::JavascriptQueryRawDataPassthroughInterface*>(q.get()), nullptr);
  EXPECT_FALSE(As<js::JavascriptQuery>(Decode("javascript", "{}")).GetRawDataPassthrough());
}

TEST(JavascriptDefinitions, BuilderQuery) {
  auto q = Decode("sql-builder", R"J({"type": "sql-builder", "id": "b", "file": "b.js", "connection": "db",
      "params": [{"name": "page", "default": 1}], "permissions": ["x"]})J");
  const auto& b = As<js::JavascriptQueryBuilder>(q);
  EXPECT_EQ(b.GetType(), "sql-builder");
  // A builder keeps both values: the script file is returned as the connection id, and the
  // database connection has its own getter.
  EXPECT_EQ(b.GetConnectionId(), "b.js");
  EXPECT_EQ(b.GetSqlConnectionId(), "db");
  // The file has no `public` key, so this is the default: a record is public unless the file says
  // false.
  EXPECT_TRUE(b.IsPublic());
  EXPECT_EQ(b.GetPermissionRoles(), std::vector<std::string>{"x"});
  EXPECT_EQ(dynamic_cast<const js::JavascriptQueryBuilderParam&>(*b.GetParams()[0]).GetDefaultValue(), Value(1));
  // Code that finds script queries by casting to this interface will not pick up a builder, even
  // though a builder also names a script file.
  EXPECT_EQ(dynamic_cast<const interfaces::JavascriptQueryInterface*>(q.get()), nullptr);
}

// --- outbound HTTP record ---

TEST(RestDefinitions, DecodesEveryKey) {
  // Placeholders such as `:id` and `:token` appear in the path, query, headers and body. Decoding
  // leaves them as written, so the checks compare against the raw text.
  auto q = Decode("rest", R"J({"type": "rest", "id": "r", "connection": "api", "method": "POST",
      "path": "/items/:id?sort=asc",
      "query": [{"name": "n", "value": 5, "type": "int", "required": true}, {"name": "t", "value": "thisIs:token"}],
      "headers": [{"name": "x-token", "value": ":token"}, {"name": "x-token", "value": "b"}],
      "body": {"id": ":id", "n": 1}, "responseType": "json",
      "params": [{"name": "id", "list": true, "type": "int", "required": true, "serverValue": "$.user.id",
                  "default": [1]}],
      "permissions": ["a"]})J");
  const auto& r = As<rest::RestClientRequestDefinition>(q);
  EXPECT_EQ(r.GetType(), "rest");
  EXPECT_EQ(r.GetConnectionId(), "api");
  EXPECT_EQ(r.GetMethod(), "POST");
  EXPECT_EQ(r.GetPath(), "/items/:id?sort=asc");
  ASSERT_EQ(r.GetQueryParams().size(), 2u);
  EXPECT_EQ(r.GetQueryParams()[0].Name, "n");
  // Query values are kept as text whatever their JSON kind, so the number 5 becomes `5`. The
  // declared type is stored beside it.
  EXPECT_EQ(r.GetQueryParams()[0].Value.Data(), "5");
  EXPECT_EQ(r.GetQueryParams()[0].Type, "int");
  EXPECT_EQ(r.GetQueryParams()[1].Value.Data(), "thisIs:token");
  // Headers are a list and not a map, so a repeated name keeps both values, in the order of the
  // file.
  ASSERT_EQ(r.GetHeaders().size(), 2u);
  EXPECT_EQ(r.GetHeaders()[0].Name, "x-token");
  EXPECT_EQ(r.GetHeaders()[0].Value, ":token");
  EXPECT_EQ(r.GetHeaders()[1].Value, "b");
  // An object body is stored as compact JSON: the spaces after colons and commas are gone, while
  // the keys keep their order.
  EXPECT_EQ(r.GetBody().Data(), R"J({"id":":id","n":1})J");
  EXPECT_EQ(r.GetResponseType(), "json");
  EXPECT_TRUE(r.IsPublic());
  EXPECT_FALSE(r.IsProxy());
  const auto& p = dynamic_cast<const rest::HttpParam&>(*r.GetParams()[0]);
  EXPECT_TRUE(p.List);
  EXPECT_EQ(p.Type, "int");
  EXPECT_TRUE(p.IsRequired());
  EXPECT_EQ(p.GetServerSideData(), "$.user.id");
  // A list default is decoded as a list value, not as JSON text.
  EXPECT_EQ(p.GetDefaultValue(), Value(List{Value(1)}));

  // A string body is stored without its JSON quotes, unlike an object body, which stays JSON.
  EXPECT_EQ(As<rest::RestClientRequestDefinition>(Decode("rest", R"J({"body": "a :b"})J")).GetBody().Data(), "a :b");
  EXPECT_TRUE(As<rest::RestClientRequestDefinition>(Decode("rest", "{}")).GetBody().empty());
  EXPECT_FALSE(As<rest::RestClientRequestDefinition>(Decode("rest", R"J({"proxy": true})J")).IsProxy())
      << "the proxy mark never comes from the file";
  // Header values must be strings; a number is refused here, although a number is accepted as a
  // query value above.
  EXPECT_EQ(DecodeError("rest", R"J({"headers": [{"name": "a", "value": 1}]})J").Text(),
            "json: cannot unmarshal number into field HttpQueryHeader.value of type string");
}

TEST(RestDefinitions, ProxyMarkSurvivesACopy) {
  // The file has no `proxy` key, so the mark can only come from the query type.
  auto q = Decode("rest-proxy", R"J({"type": "rest-proxy", "id": "p"})J");
  // Copies the record by value into an object apart from the shared one, so a mark that the copy
  // did not carry over would show as false below.
  rest::RestClientRequestDefinition copy = As<rest::RestClientRequestDefinition>(q);
  EXPECT_TRUE(copy.IsProxy());
  EXPECT_EQ(copy.GetType(), "rest-proxy");
}

// --- publish record ---

TEST(PublishDefinitions, DecodesEveryKey) {
  auto q = Decode("rabbit-publish", R"J({"type": "rabbit-publish", "id": "pub", "connection": "mq",
      "params": [{"name": "productId", "type": "int", "required": true, "default": 3, "serverValue": "$.x"}],
      "queue": "endpoint_name-test-queue-name", "exchange": "",
      "body": {"id": ":productId", "okProduct": ":a:b"},
      "headers": {"testHeaderId": 1234, "productId": ":productId", "flag": true}, "public": false,
      "permissions": ["p"]})J");
  const auto& p = As<rabbit::PublishQuery>(q);
  EXPECT_EQ(p.GetType(), "rabbit-publish");
  EXPECT_EQ(p.GetConnectionId(), "mq");
  EXPECT_EQ(p.GetQueue(), "endpoint_name-test-queue-name");
  EXPECT_EQ(p.GetExchange(), "");
  EXPECT_EQ(p.GetBody().Data(), R"J({"id":":productId","okProduct":":a:b"})J");
  EXPECT_FALSE(p.IsPublic());
  EXPECT_EQ(p.GetPermissionRoles(), std::vector<std::string>{"p"});
  // Collecting into a map makes the comparison independent of the order in which the headers are
  // returned. Values that are not strings become text: 1234 gives `1234` and true gives `true`.
  std::map<std::string, std::string> headers;
  for (const auto& h : p.GetHeaders()) headers[h.Name] = h.Body;
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"flag", "true"}, {"productId", ":productId"}, {"testHeaderId", "1234"}}));
  const auto& param = dynamic_cast<const rabbit::PublishQueryParam&>(*p.GetParams()[0]);
  EXPECT_EQ(param.Type, "int");
  EXPECT_TRUE(param.IsRequired());
  EXPECT_EQ(param.GetDefaultValue(), Value(3));
  EXPECT_EQ(param.GetServerSideData(), "$.x");
  // Both maps use the same key, one for the value and one for its rule. The rule `required` is the
  // tag seen in the validation texts for a publish parameter without a name.
  auto [data, rules] = param.ValidationData();
  EXPECT_EQ(data, (Map{{"name", Value("productId")}}));
  EXPECT_EQ(rules, (Map{{"name", Value("required")}}));

  EXPECT_TRUE(As<rabbit::PublishQuery>(Decode("rabbit-publish", "{}")).GetHeaders().empty());
  // Publish headers are an object keyed by header name, unlike the list of name and value pairs in
  // an HTTP record, so an array is refused.
  EXPECT_EQ(DecodeError("rabbit-publish", R"J({"headers": ["a"]})J").Text(),
            "json: cannot unmarshal array into field PublishQuery.headers of type MessageHeaders");
}

}  // namespace
}  // namespace quillmar::query
