#include "query/query_reader_cached.h"

#include "query/query_reader.h"

namespace quillmar::query {

QueryReaderCached::ListPtr QueryReaderCached::Stored() const {
  std::shared_lock lock(data_mu_);
  return data_;
}

QueryReaderCached::ListPtr QueryReaderCached::Load(const Context& ctx, Error& err) const {
  if (auto stored = Stored()) return stored;

  std::unique_lock lock(load_mu_);
  if (auto stored = Stored()) return stored;
  if (loading_) {
    const uint64_t seen = loads_finished_;
    load_done_.wait(lock, [&] { return loads_finished_ != seen; });
    if (auto stored = Stored()) return stored;
    err = last_load_error_;
    return nullptr;
  }
  loading_ = true;
  lock.unlock();

  interfaces::WithError<List> loaded;
  try {
    loaded = parent_->GetQueries(ctx);
  } catch (...) {
    // Waiters must never be left hanging, whatever the parent does.
    FinishLoad({{}, errors::New("loading the query list was interrupted")});
    throw;
  }
  err = loaded.err;
  return FinishLoad(loaded);
}

QueryReaderCached::ListPtr QueryReaderCached::FinishLoad(const interfaces::WithError<List>& loaded) const {
  ListPtr kept;
  std::lock_guard guard(load_mu_);
  if (!loaded.err || !loaded.value.empty()) {
    // A list came back (possibly with a validation error): keep it.
    kept = std::make_shared<const List>(loaded.value);
    std::unique_lock write(data_mu_);
    data_ = kept;
  } else {
    last_load_error_ = loaded.err;
  }
  loading_ = false;
  ++loads_finished_;
  load_done_.notify_all();
  return kept;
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
