#pragma once

#include <string>
#include <utility>

#include "page_component/component_base.h"

namespace quillmar::page_component {

/// "html": the content of a project file, inserted into the page unchanged.
class pageComponentHtml final : public pageComponentBase,
                                public interfaces::PageComponentInitInterface,
                                public interfaces::ValidationInterface,
                                public interfaces::PageComponentExternalFileInterface,
                                public interfaces::PageComponentExternalFileHtmlInterface {
 public:
  pageComponentHtml() : pageComponentBase("html.html", {"onInit"}, false) {}

  Error InitComponent() override;
  std::pair<Map, Map> ValidationData() const override;

  const std::string& GetFilePath() const override { return Path; }
  void SetFileContent(std::string content) override;
  /// Fails while the file was not read.
  Result<std::string> GetFileContent() const override;
  bool HasHtmlContent() const override { return has_content_; }
  /// HTML text of the page's author, inserted unchanged.
  const std::string& GetHtmlContent() const override { return content_; }

  std::string Path;  // relative to the project directory

 protected:
  void DecodeMembers(json::FieldBinder& b) override { b.Bind("path", Path); }

 private:
  bool has_content_ = false;
  std::string content_;
};

}  // namespace quillmar::page_component
