/*
 * Turns the result of one script run into the next question, an end of the dialogue or an error.
 * GetNextIteration settles these in order: no result, not a script's response, a reported error,
 * no data, and only then the fields of the question. The helpers above it give object members a
 * shown text and the order the script gave them.
 */
#include "cli/question.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "interfaces/auth.h"
#include "interfaces/request_param_interface.h"

namespace quillmar::cli {

namespace {

constexpr std::string_view kQuestionTypes[] = {"text", "select"};

Error InvalidFormat() { return errors::New("invalid data format provided, return object type"); }

// A member's value as the text a list shows.
std::string ShownText(const Value& v) {
  // A string is shown without quotes, other values as JSON, so the string "5" and the number 5
  // look alike. What JSON cannot hold shows as empty text.
  if (const std::string* s = v.GetString()) return *s;
  auto encoded = json::Marshal(v);
  return encoded.ok() ? *encoded : std::string();
}

// A script object lists its integer-like member names first, in numeric
// order; the map holds them in byte order ("10" before "2"), so the list
// shows them as the script wrote them.
bool IsIndexName(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  // "0" is an index name, but "01" is an ordinary one.
  if (name.size() > 1 && name[0] == '0') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sorts index names by number before the others by bytes: "01", "10", "2", "a" become "2", "10",
// "01", "a".
bool ScriptOrder(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  const bool a_index = IsIndexName(a.first);
  const bool b_index = IsIndexName(b.first);
  if (a_index && b_index) {
    // Without leading zeros the shorter name is the smaller number, and equal lengths compare
    // digit by digit, so nothing is converted or can overflow.
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.first < b.first;
  }
  if (a_index != b_index) return a_index;
  return a.first < b.first;
}

}  // namespace

std::string DataJson(const Value& data) {
  auto encoded = json::Marshal(data);
  if (encoded.ok()) return *encoded;
  return fmt::format("(not JSON: {})", encoded.error().Text());
}

Result<std::optional<cliQuestion>> GetNextIteration(const Value& result) {
  if (result.IsNull()) return std::optional<cliQuestion>();
  const auto* response = result.GetNative<interfaces::ScriptResponseInterface>();
  if (response == nullptr) return errors::New("only javascript query is supported, wrong type provided");
  // Comes before the HasData test, so an error without data is not taken for the end of the
  // dialogue.
  if (response->IsError()) {
    Value data = response->GetResponseData();
    Error err = response->GetResponseError();
    // Gives the message an object with the error text to show when the script sent no data.
    if (data.IsNull() && err) data = Value(Map{{"error", Value(err.Text())}});
    std::string text = err ? err.Text() : std::string("the query reported an error result");
    return errors::Wrap(fmt::format("{} data: {}", text, DataJson(data)), err);
  }
  if (!response->HasData()) return std::optional<cliQuestion>();
  const Value data = response->GetResponseData();
  const Map* object = data.GetMap();
  if (object == nullptr) return InvalidFormat();
  const Value* type = object->Find("type");
  const Value* param_name = object->Find("paramName");
  if (type == nullptr || !type->IsString() || param_name == nullptr || !param_name->IsString()) {
    return InvalidFormat();
  }
  const std::string& type_text = type->AsString();
  if (type_text != kQuestionTypes[0] && type_text != kQuestionTypes[1]) {
    return errors::New(fmt::format("type should be:{}, is: {}", fmt::join(kQuestionTypes, "|"), type_text));
  }
  cliQuestion question;
  question.QuestionType = type_text;
  question.ParamName = param_name->AsString();
  // The prompt is labelled with the parameter it fills.
  question.Label = question.ParamName;
  // Optional: when it is absent or neither a list nor an object, both choice lists stay empty and
  // the question is still returned.
  if (const Value* values = object->Find("values")) {
    if (const List* list = values->GetList()) {
      // Tested before copying, so an oversized list costs no further memory.
      if (list->size() > kMaxChoices) {
        return errors::New(fmt::format("a question offers at most {} values, this one {}", kMaxChoices, list->size()));
      }
      for (const Value& v : *list) {
        // One member that is not a string rejects the whole question; object members may hold
        // other values, since ShownText converts them.
        if (!v.IsString()) return InvalidFormat();
        question.Values.push_back(v.AsString());
      }
    } else if (const Map* members = values->GetMap()) {
      if (members->size() > kMaxChoices) {
        return errors::New(
            fmt::format("a question offers at most {} values, this one {}", kMaxChoices, members->size()));
      }
      for (const auto& [name, v] : *members) question.ValuesMap.emplace_back(name, ShownText(v));
      std::sort(question.ValuesMap.begin(), question.ValuesMap.end(), ScriptOrder);
    }
  }
  return std::optional<cliQuestion>(std::move(question));
}

}  // namespace quillmar::cli
