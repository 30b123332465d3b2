#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "interfaces/query.h"

namespace quillmar::interfaces {

// Texts of the page model are kept as the page file wrote them. Two kinds of
// text are handed out: plain texts (labels, ids, titles, messages), which the
// renderer escapes for the place it writes them, and script texts (marked so
// below), which are JavaScript written by the page's author and go into the
// page's scripts unchanged.

/// One action of an event (a query run, static data, a script, a reload, a
/// notification). Immutable once its page is listed; safe to share.
class PageComponentActionInterface {
 public:
  virtual ~PageComponentActionInterface() = default;
  /// The `type` text of the action ("query", "static-data", ...).
  virtual const std::string& GetComponentType() const = 0;
  /// Script text run before the action object is appended: the state keys the
  /// action writes, set to null. Empty for kinds that write none.
  virtual std::string GetStateInitJs() const = 0;
  /// Script text: the object expression the browser runtime executes. Texts
  /// inside it are script string literals safe within a <script> element.
  virtual std::string GetActionJs() const = 0;
};
using PageComponentActionPtr = std::shared_ptr<const PageComponentActionInterface>;

/// The actions of one event, in file order.
class ComponentActionListInterface {
 public:
  virtual ~ComponentActionListInterface() = default;
  virtual const std::vector<PageComponentActionPtr>& GetComponents() const = 0;
};
using ComponentActionListPtr = std::shared_ptr<const ComponentActionListInterface>;

/// Offered by actions that store a result in the browser's state.
class PageActionDataKeyNameInterface {
 public:
  virtual ~PageActionDataKeyNameInterface() = default;
  /// The key given by the owning component, else the action's own
  /// `dataKeyName` in lower camel case; may be empty (fails validation).
  virtual std::string GetDataKeyName() const = 0;
  /// Records the owning component's key; ignored when the action names its own.
  /// Only while the page is being built.
  virtual void SetDataKeyName(std::string key) = 0;
};

/// Position of a component inside its container, in pixels.
struct Coordinates {
  int x = 0;
  int y = 0;
  bool operator==(const Coordinates&) const = default;
};

/// One component of an admin page. Built with its page, read-only afterwards
/// and shared by concurrent renderings.
class PageComponentInterface {
 public:
  virtual ~PageComponentInterface() = default;
  /// The file's `id` in lower camel case (results-table -> resultsTable).
  virtual const std::string& GetComponentId() const = 0;
  /// (0, 0) for kinds without a position.
  virtual Coordinates GetCoordinates() const = 0;
  /// Every event the kind offers, by name (so in sorted order); an event the
  /// file left out maps to a null list.
  virtual std::map<std::string, ComponentActionListPtr> GetInteractiveComponents() const = 0;
  /// Base name of the kind's two templates, for example "button.html".
  virtual const std::string& GetTemplateName() const = 0;
};
using PageComponentPtr = std::shared_ptr<const PageComponentInterface>;
using PageComponentMutablePtr = std::shared_ptr<PageComponentInterface>;

/// A container of further components.
class SubPageInterface {
 public:
  virtual ~SubPageInterface() = default;
  virtual const std::vector<PageComponentPtr>& GetSubPageComponents() const = 0;
  /// Takes the children; a form refuses a child that may not sit in a form.
  /// Only while the page is being built.
  virtual Error SetSubPageComponents(std::vector<PageComponentMutablePtr> components) = 0;
  /// Top-level containers are rendered after the positioned components.
  virtual bool IsTopLevelContainer() const = 0;
};

/// Tells the renderer's own default container (which holds every positioned
/// component) from a "container" read from a page file.
class PageComponentDefaultContainerInterface {
 public:
  virtual ~PageComponentDefaultContainerInterface() = default;
  virtual bool IsDefaultContainer() const = 0;
};

/// Set-up after decoding (data keys of the action lists). Called once by the factory.
class PageComponentInitInterface {
 public:
  virtual ~PageComponentInitInterface() = default;
  virtual Error InitComponent() = 0;
};

/// Is a form.
class FormInterface {
 public:
  virtual ~FormInterface() = default;
  virtual bool IsForm() const = 0;
};

/// May sit in a form; inside one it follows the form's flow instead of its position.
class FormAwareInterface {
 public:
  virtual ~FormAwareInterface() = default;
  virtual bool HasForm() const = 0;
  /// Only while the page is being built.
  virtual void SetForm(const FormInterface& form) = 0;
};

/// Content read from a file of the project directory when the page is read.
class PageComponentExternalFileInterface {
 public:
  virtual ~PageComponentExternalFileInterface() = default;
  /// Relative to the project directory.
  virtual const std::string& GetFilePath() const = 0;
  /// Only while the page is being built.
  virtual void SetFileContent(std::string content) = 0;
  /// Fails while no content was set.
  virtual Result<std::string> GetFileContent() const = 0;
};

/// HTML inserted into the page unchanged (the author's own markup).
class PageComponentExternalFileHtmlInterface {
 public:
  virtual ~PageComponentExternalFileHtmlInterface() = default;
  virtual bool HasHtmlContent() const = 0;
  virtual const std::string& GetHtmlContent() const = 0;
};

class PageComponentRendererLabel {
 public:
  virtual ~PageComponentRendererLabel() = default;
  /// Plain text.
  virtual const std::string& GetLabel() const = 0;
};

class PageComponentRendererDefaultValue {
 public:
  virtual ~PageComponentRendererDefaultValue() = default;
  /// Script text: an expression giving the initial state value.
  virtual std::string GetDefaultValue() const = 0;
};

class PageComponentRendererGetStatesJs {
 public:
  virtual ~PageComponentRendererGetStatesJs() = default;
  /// Script texts (function bodies) by configuration member name.
  virtual std::map<std::string, std::string> GetState() const = 0;
};

class PageComponentRendererVisibilityCondition {
 public:
  virtual ~PageComponentRendererVisibilityCondition() = default;
  /// Script text (statements); empty when the component is always visible.
  virtual const std::string& GetVisibilityCondition() const = 0;
};

/// The two texts a list of components renders to: HTML for the page's body
/// and HTML holding the <script> elements that describe the components to
/// the browser runtime.
struct RenderedComponents {
  std::string Html;
  std::string Js;
};

/// Renders components from the component templates. Safe from any number of
/// threads (the components are only read). Fails on the first component that
/// cannot be rendered, or on nesting deeper than the page model allows, and
/// then gives no text at all.
class PageComponentRendererInterface {
 public:
  virtual ~PageComponentRendererInterface() = default;
  /// `depth` is 0 for a page's own components and grows by one per container.
  virtual Result<RenderedComponents> RenderComponents(const std::vector<PageComponentPtr>& components,
                                                      int depth) const = 0;
};

/// Builds the components of a JSON object (a page or a container) from its
/// `components` member. Returns new components on every call, not yet shared
/// with anyone. Stateless apart from its collaborators; safe from any number
/// of threads. Fails on the first component that cannot be built.
class PageComponentFactoryInterface {
 public:
  virtual ~PageComponentFactoryInterface() = default;
  virtual Result<std::vector<PageComponentPtr>> RawDataFactory(const Context& ctx, std::string_view bytes) const = 0;
};

/// An admin page read from the `pages` directory. Immutable once listed.
class PageInterface {
 public:
  virtual ~PageInterface() = default;
  virtual const std::string& GetId() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::vector<PageComponentPtr>& GetComponents() const = 0;
};
using PagePtr = std::shared_ptr<const PageInterface>;

/// Decodes one page file. On a failure of its components the page comes back
/// beside the error; the readers drop it.
class PageFactoryInterface {
 public:
  virtual ~PageFactoryInterface() = default;
  virtual WithError<PagePtr> Factory(const Context& ctx, std::string_view bytes) const = 0;
};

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
