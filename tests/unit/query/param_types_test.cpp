// The declared `type` of a parameter, decoded by every query type through the
// shared parameter base.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/query.h"
#include "query/query_factory.h"
#include "query/query_factory_json.h"
#include "support/registered_types.h"

namespace quillmar::query {
namespace {

// Splices `param` into a minimal query file, so it must be valid JSON text by itself. The whole
// Result is returned, because callers check refusals as well as records.
Result<std::shared_ptr<interfaces::QueryTypeInterface>> Decode(const std::string& type, const std::string& param) {
  queryFactoryJson factory(testing::RegisteredTypes().queries);
  return factory.Factory(type, R"({"id": "q", "params": [)" + param + "]}");
}

class ParamTypes : public ::testing::TestWithParam<std::string> {};

TEST_P(ParamTypes, EveryQueryTypeDeclaresParamTypes) {
  auto record = Decode(GetParam(), R"({"name": "token", "type": "string"})");
  ASSERT_TRUE(record.ok()) << record.error().Text();
  ASSERT_EQ((*record)->GetParams().size(), 1u);
  // The pointer form of the cast gives null when the parameter class lacks the interface, which
  // the assertion below turns into a plain failure.
  auto* typed = dynamic_cast<const interfaces::QueryParamDataTypeInterface*>((*record)->GetParams()[0].get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetDataType(), "string");

  // Without the key the parameter is undeclared and takes values as they come.
  record = Decode(GetParam(), R"({"name": "token"})");
  ASSERT_TRUE(record.ok());
  // A missing key reads back as an empty type name, not as an error.
  EXPECT_EQ(dynamic_cast<const interfaces::QueryParamDataTypeInterface&>(*(*record)->GetParams()[0]).GetDataType(), "");
}

TEST_P(ParamTypes, UnknownTypeNameRefusesTheQueryWhenRead) {
  auto record = Decode(GetParam(), R"({"name": "token", "type": "varchar"})");
  // This must stop the test on failure, since the error is read next.
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error().Text(),
            "param `token` declares the unknown type `varchar`; the types are: string text int integer number float "
            "bool boolean");
  // Type names are exact, like the query types themselves.
  EXPECT_FALSE(Decode(GetParam(), R"({"name": "token", "type": "String"})").ok());
}

// Both tests above run once per name here, so a query type that is not listed is not covered.
INSTANTIATE_TEST_SUITE_P(QueryTypes, ParamTypes,
                         ::testing::Values("sql-select", "sql-select-paginated", "sql-insert", "sql-update",
                                           "sql-delete", "sql-exec", "javascript", "sql-builder", "rest", "rest-proxy",
                                           "rabbit-publish"),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest names may not contain dashes: `sql-select-paginated`
                           // becomes `sql_select_paginated`.
                           for (char c : info.param) name += c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace quillmar::query
