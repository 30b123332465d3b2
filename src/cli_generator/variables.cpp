/*
 * Turns the JSON text of a questions file into a tree of questions. DecodeList and DecodeOne call
 * each other: a list decodes its items, and an item decodes its yes and no branches as lists one
 * level deeper. One counter runs through the whole recursion, and the first error ends it and
 * discards what was decoded so far.
 */
#include "cli_generator/variables.h"

#include <fmt/format.h>

#include "common/json.h"
#include "common/json_decode.h"

namespace quillmar::cli_generator {

namespace {

Error DecodeList(const Value& value, int depth, size_t& count, std::vector<singleVariable>& out);

Error DecodeOne(const Value& value, int depth, size_t& count, singleVariable& out) {
  if (!value.IsMap()) return errors::New("a question must be a JSON object");
  json::FieldBinder binder(value, "singleVariable");
  binder.Bind("variable", out.Variable)
      .Bind("description", out.Description)
      .Bind("type", out.Type)
      .Bind("copyPatterns", out.CopyPatterns);
  if (Error e = binder.error()) return e;
  // Any type other than exactly "bool", an empty one included, counts as a text question here.
  if (!out.IsBool() && out.Variable.empty()) {
    return errors::New(fmt::format("the text question `{}` has no variable", out.Description));
  }
  for (const auto& pattern : out.CopyPatterns) {
    // An empty fragment is part of every path: it would skip the whole set.
    if (pattern.empty()) return errors::New(fmt::format("the question `{}` has an empty copy pattern", out.Variable));
  }
  if (const Value* yes = binder.Find("yes")) {
    if (Error e = DecodeList(*yes, depth + 1, count, out.Yes)) return e;
  }
  if (const Value* no = binder.Find("no")) {
    if (Error e = DecodeList(*no, depth + 1, count, out.No)) return e;
  }
  return {};
}

Error DecodeList(const Value& value, int depth, size_t& count, std::vector<singleVariable>& out) {
  // The outermost list has depth 0, so depth 8 still passes and depth 9 is refused before its
  // items are read.
  if (depth > kMaxQuestionDepth) {
    return errors::New(fmt::format("questions are nested deeper than {} levels", kMaxQuestionDepth));
  }
  const List* list = value.GetList();
  if (list == nullptr) return errors::New("questions must be a JSON list");
  for (const Value& item : *list) {
    // Counted across all branches, not per list: the 200th question passes and the 201st fails,
    // however deep it sits.
    if (++count > kMaxQuestions) return errors::New(fmt::format("more than {} questions", kMaxQuestions));
    singleVariable question;
    if (Error e = DecodeOne(item, depth, count, question)) return e;
    out.push_back(std::move(question));
  }
  return {};
}

}  // namespace

Result<std::vector<singleVariable>> DecodeVariables(std::string_view text) {
  Result<Value> parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  std::vector<singleVariable> questions;
  size_t count = 0;
  if (Error e = DecodeList(*parsed, 0, count, questions)) return e;
  return questions;
}

}  // namespace quillmar::cli_generator
