/*
 * Assembles the page listing as a chain in which each stage wraps the one before: the reader
 * decodes files, the validator checks its list and the cache sits outermost.
 */
#include "page/page_list.h"

#include "page/factory_json.h"
#include "page/page_reader.h"
#include "page/page_reader_cached.h"
#include "page/page_validator.h"
#include "page_component/factory_data_types.h"
#include "page_component/factory_external_file.h"
#include "page_component/factory_json.h"

namespace quillmar::page {

std::shared_ptr<interfaces::PageListInterface> NewPageList(
    std::shared_ptr<const interfaces::DirFileListReaderInterface> pages_dir,
    std::shared_ptr<const interfaces::ValidatorMapInterface> validator,
    std::shared_ptr<const interfaces::UseCacheInterface> use_cache,
    std::shared_ptr<const interfaces::DirSingleFileReaderInterface> root_dir) {
  // The external-file factory wraps the JSON one, which in turn uses the data types factory.
  auto components = std::make_shared<page_component::pageComponentFactoryExternalFile>(
      std::make_shared<page_component::pageComponentFactoryJson>(
          std::make_shared<page_component::factoryDataTypesImpl>()),
      std::move(root_dir));
  auto reader = std::make_shared<pageReader>(std::make_shared<factoryJson>(components), std::move(pages_dir));
  // With the cache outside the validator, a kept list is served without being read or validated
  // again.
  return std::make_shared<pageReaderCached>(std::move(use_cache),
                                            std::make_shared<pageValidator>(reader, std::move(validator)));
}

}  // namespace quillmar::page
