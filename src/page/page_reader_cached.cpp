#include "page/page_reader_cached.h"

#include "page_component/page_error.h"

namespace quillmar::page {

interfaces::WithError<std::vector<interfaces::PagePtr>> pageReaderCached::GetPages(
    const Context& ctx, const interfaces::PageListParamsInterface& params) const {
  if (!UseCache->UseCache()) return Parent->GetPages(ctx, params);
  Error reported;
  Result<ListPtr> kept = data_.Get("", ctx, [&]() -> Result<ListPtr> {
    auto loaded = Parent->GetPages(ctx, params);
    // A failed listing gives no list: nothing is kept and the next call reads
    // again. A list emptied by broken files is a list, and is kept.
    if (loaded.err && loaded.value.empty() && !errors::As<page_component::PageErrorList>(loaded.err)) {
      return loaded.err;
    }
    reported = loaded.err;
    return std::make_shared<const std::vector<interfaces::PagePtr>>(std::move(loaded.value));
  });
  if (!kept.ok()) return {{}, kept.error()};
  return {**kept, reported};
}

}  // namespace quillmar::page
