/*
 * Rewrites `:name` markers to `?` in a single left-to-right pass, appending to the statement and
 * to the argument list together so that the two stay in step. Each marker takes its value from
 * paging or from the safe values, and Bindable brings that value into a form the SQL layer
 * accepts. The first failure ends the pass, and the partly built statement is dropped.
 */
#include "mysql/logic_query_parser.h"

#include <fmt/format.h>

#include <optional>

#include "common/json.h"
#include "mysql/sql_exec_error.h"
#include "utils/pagination.h"

namespace quillmar::mysql {

namespace {

// Plain ASCII ranges, so the locale plays no part and a byte of a non-ASCII letter ends a name.
bool IsWord(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

/// One argument as the SQL layer binds it: structured values travel as JSON text.
Result<Value> Bindable(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Map:
    case Value::Kind::Record:
    case Value::Kind::List: {
      auto text = json::Marshal(v);
      if (!text.ok()) return text.error();
      return Value(std::move(text).value());
    }
    case Value::Kind::Native: {
      // A null native pointer binds as null. An exported value goes through Bindable again, so an
      // exported map still ends up as JSON text.
      if (!v.AsNative()) return Value();
      // A script's function has no value to store: binding it as NULL would
      // silently lose what the caller meant to write.
      if (std::string why = v.AsNative()->JsonUnsupported(); !why.empty()) return errors::New(why);
      return Bindable(v.AsNative()->Export());
    }
    default:
      return v;
  }
}

}  // namespace

Result<SqlQueryParsedData> queryParser::Parse(const Context& ctx, std::string_view text,
                                              const interfaces::SafeData& safe) const {
  // Left unset for a limit of 0 or less; `:limit` is then looked up among the request values like
  // any other name.
  std::optional<int64_t> limit;
  if (int64_t l = utils::GetLimit(safe); l > 0) limit = l;
  const int64_t offset = utils::CalculateOffset(safe);

  SqlQueryParsedData out;
  out.Query.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != ':') {
      out.Query.push_back(c);
      ++i;
      continue;
    }
    // Both colons are consumed at once. Advancing by one would make the second colon of `x::int`
    // start a marker called `int`.
    if (i + 1 < text.size() && text[i + 1] == ':') {
      out.Query.append("::");
      i += 2;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && IsWord(text[end])) ++end;
    // A colon with no word character after it is ordinary text, such as the one in `a : b`.
    if (end == i + 1) {
      out.Query.push_back(':');
      ++i;
      continue;
    }
    std::string_view name = text.substr(i + 1, end - i - 1);

    // `param` stays null for a paging value, which is how the code below knows to bind `value` and
    // to skip the SQL expression branch.
    Value value;
    const interfaces::RequestParamSafeInterface* param = nullptr;
    if (name == "limit" && limit) {
      value = *limit;
    } else if (name == "offset") {
      value = offset;
    } else {
      auto it = safe.find(name);
      if (it == safe.end() || !it->second) {
        return errors::New(fmt::format("request did not contain param `{}`", name));
      }
      param = it->second.get();
    }
    // A dot continues a marker's name, and no parameter name has one.
    if (end < text.size() && text[end] == '.') {
      // Collects the whole dotted name for the message: `:user.id` reports `user.id`, although
      // only `user` was looked up. A missing `user` has already failed above with the other error.
      size_t dotted = end;
      while (dotted < text.size() && (IsWord(text[dotted]) || text[dotted] == '.')) ++dotted;
      return ParseSqlError(ctx, errors::New(fmt::format("could not find name {}", text.substr(i + 1, dotted - i - 1))));
    }
    // Moves past the marker before any of the `continue` statements below; without this they would
    // read the same marker forever.
    i = end;

    if (param != nullptr && !param->GetSqlValue().empty()) {
      // The expression comes from the query file, never from the request.
      out.Query.append(param->GetSqlValue());
      continue;
    }
    const Value& data = param != nullptr ? param->GetData() : value;
    // Only the outer list is spread out: `id IN (:ids)` with 3 and 5 becomes `id IN (?, ?)` with
    // two arguments. A list inside the list is bound as one JSON text.
    if (const List* list = data.GetList()) {
      if (list->empty()) {
        return ParseSqlError(ctx, errors::New(fmt::format("empty slice passed to 'in' query (param `{}`)", name)));
      }
      for (size_t k = 0; k < list->size(); ++k) {
        auto arg = Bindable((*list)[k]);
        if (!arg.ok()) return arg.error();
        out.Params.push_back(std::move(arg).value());
        out.Query.append(k == 0 ? "?" : ", ?");
      }
      continue;
    }
    auto arg = Bindable(data);
    if (!arg.ok()) return arg.error();
    out.Params.push_back(std::move(arg).value());
    out.Query.push_back('?');
  }
  return out;
}

}  // namespace quillmar::mysql
