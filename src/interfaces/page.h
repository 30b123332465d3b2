#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

/// One component of an admin page; specified with the page components.
class PageComponentInterface;
using PageComponentPtr = std::shared_ptr<const PageComponentInterface>;

/// An admin page read from the `pages` directory. Immutable once listed.
class PageInterface {
 public:
  virtual ~PageInterface() = default;
  virtual const std::string& GetId() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::vector<PageComponentPtr>& GetComponents() const = 0;
};
using PagePtr = std::shared_ptr<const PageInterface>;

/// What a page listing is asked with: the request's context (its current user).
class PageListParamsInterface {
 public:
  virtual ~PageListParamsInterface() = default;
  virtual const Context& GetContext() const = 0;
};

/// The page list; the permission checker filters it by the current user's roles.
class PageListInterface {
 public:
  virtual ~PageListInterface() = default;
  virtual WithError<std::vector<PagePtr>> GetPages(const Context& ctx, const PageListParamsInterface& params) const = 0;
};

}  // namespace quillmar::interfaces
