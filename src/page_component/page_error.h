#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quillmar::page_component {

/// A page file that could not be read: "Msg: parent" or "Msg".
class PageError final : public ErrorImpl {
 public:
  explicit PageError(std::string msg, Error parent = {}) : Msg(std::move(msg)), Parent(std::move(parent)) {}
  std::string Text() const override { return Parent ? Msg + ": " + Parent.Text() : Msg; }
  quillmar::Error Unwrap() const override { return Parent; }

  const std::string Msg;
  const quillmar::Error Parent;
};

/// Every failure of one reading of the page directory, joined with " ::: ".
class PageErrorList final : public ErrorImpl {
 public:
  explicit PageErrorList(std::vector<Error> errors) : Errors(std::move(errors)) {}
  std::string Text() const override;

  const std::vector<quillmar::Error> Errors;
};

}  // namespace quillmar::page_component
