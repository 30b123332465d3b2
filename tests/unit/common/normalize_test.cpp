#include "common/normalize.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(NormalizeNameIntoParamName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"Content-Type", "contentType"},
      {"X-Api-Key", "xApiKey"},
      {"user_name", "username"},
      {"ids", "ids"},
      {"X-Request-Id", "xRequestId"},
      {"first name", "first name"},       // blanks stay
      {"-Lead", "Lead"},                  // only the first character is lowered
      {"a--__..b", "ab"},                 // a run of other characters goes at once
      {"na\xc3\xafve", "nave"},           // non-ASCII letters are dropped
      {"ID", "iD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeNameIntoParamName(in), want) << in;
}

TEST(CanonicalHeaderKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},
      {"X-API-KEY", "X-Api-Key"},
      {"x-request-id", "X-Request-Id"},
      {"Content-Type", "Content-Type"},
      {"user_agent", "User_agent"},       // only a hyphen starts a new word
      {"x-1a", "X-1a"},
      {"bad header", "bad header"},       // not a header name: left alone
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

}  // namespace
}  // namespace quillmar
