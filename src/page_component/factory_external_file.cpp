#include "page_component/factory_external_file.h"

#include <fmt/format.h>

#include <utility>

namespace quillmar::page_component {

Result<std::vector<interfaces::PageComponentPtr>> pageComponentFactoryExternalFile::RawDataFactory(
    const Context& ctx, std::string_view bytes) const {
  auto built = parent_->RawDataFactory(ctx, bytes);
  if (!built.ok()) return built;

  // Depth first, in file order, with a stack of our own: the tree is bounded
  // by the parent, but the walk need not rely on it.
  std::vector<std::pair<const std::vector<interfaces::PageComponentPtr>*, size_t>> stack = {{&*built, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    const interfaces::PageComponentPtr& component = (*list)[next++];
    // The components are new from the parent and nobody else holds them yet:
    // filling in their content is the last write they see.
    auto* external = dynamic_cast<interfaces::PageComponentExternalFileInterface*>(
        const_cast<interfaces::PageComponentInterface*>(component.get()));
    if (external && !external->GetFilePath().empty()) {
      const std::string& path = external->GetFilePath();
      auto file = main_dir_->GetFile(ctx, path);
      if (!file.ok()) {
        return errors::Wrap(fmt::format("system was unable to read file {} from `{}`: {}", path,
                                        component->GetComponentId(), file.error().Text()),
                            file.error());
      }
      if ((*file)->GetData().size() > kMaxFileSize) {
        return errors::New(fmt::format("system was unable to read file {} from `{}`: larger than {} bytes", path,
                                       component->GetComponentId(), kMaxFileSize));
      }
      external->SetFileContent((*file)->GetData());
    }
    if (const auto* container = dynamic_cast<const interfaces::SubPageInterface*>(component.get())) {
      stack.emplace_back(&container->GetSubPageComponents(), 0);
    }
  }
  return built;
}

}  // namespace quillmar::page_component
