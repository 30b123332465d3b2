/*
 * Reads the page files and decodes them one by one, collecting failures so that a broken file does
 * not hide the others.
 */
#include "page/page_reader.h"

#include "common/log.h"
#include "page_component/page_error.h"

namespace quillmar::page {

interfaces::WithError<std::vector<interfaces::PagePtr>> pageReader::GetPages(
    const Context& ctx, const interfaces::PageListParamsInterface&) const {
  auto files = FileReader->GetFiles(ctx);
  if (!files.ok()) return {{}, files.error()};

  std::vector<interfaces::PagePtr> pages;
  std::vector<Error> failures;
  for (const auto& file : *files) {
    auto decoded = Factory->Factory(ctx, file->GetData());
    // The error is tested before the value because the factory can return both; such a page is
    // dropped. Three files with one broken give two pages and one failure.
    if (decoded.err) {
      failures.push_back(decoded.err);
    } else if (!decoded.value) {
      failures.push_back(errors::New("nil pageInstance"));
    } else {
      pages.push_back(std::move(decoded.value));
    }
  }
  if (failures.empty()) return {std::move(pages), {}};
  for (const auto& failure : failures) log::Printf("page factory error: {}", failure.Text());
  return {std::move(pages), errors::Make<page_component::PageErrorList>(std::move(failures))};
}

}  // namespace quillmar::page
