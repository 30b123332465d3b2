#include "query/query_reader_cached.h"

#include "query/query_reader.h"

namespace quillmar::query {

QueryReaderCached::ListPtr QueryReaderCached::Load(const Context& ctx, Error& err) const {
  Result<ListPtr> kept = data_.Get("", ctx, [&]() -> Result<ListPtr> {
    interfaces::WithError<List> loaded = parent_->GetQueries(ctx);
    // A list that came back is kept, even with a validation error, which
    // only this call reports; without a list nothing is kept.
    if (loaded.err && loaded.value.empty()) return loaded.err;
    err = loaded.err;
    return std::make_shared<const List>(std::move(loaded.value));
  });
  if (!kept.ok()) {
    err = kept.error();
    return nullptr;
  }
  return *kept;
}

interfaces::WithError<std::vector<interfaces::QueryPtr>> QueryReaderCached::GetQueries(const Context& ctx) const {
  if (!use_cache_->UseCache()) return parent_->GetQueries(ctx);
  Error err;
  ListPtr list = Load(ctx, err);
  return {list ? *list : List(), err};
}

Result<interfaces::QueryPtr> QueryReaderCached::GetQuery(const Context& ctx, std::string_view id) const {
  if (!use_cache_->UseCache()) return parent_->GetQuery(ctx, id);
  Error err;
  ListPtr list = Load(ctx, err);
  if (err) return err;
  if (!list) return FindQuery({}, id);
  return FindQuery(*list, id);
}

}  // namespace quillmar::query
