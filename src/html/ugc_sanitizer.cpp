#include "html/ugc_sanitizer.h"

#include "common/html_escape.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmar::html {
namespace {

using AttributeList = std::vector<std::string_view>;

// Allowed elements, each with the attributes it may keep beyond the global
// title, dir and lang.
const std::unordered_map<GumboTag, AttributeList>& AllowedElements() {
  // clang-format off
  static const auto* const kAllowed = new std::unordered_map<GumboTag, AttributeList>{
      {GUMBO_TAG_A, {"href"}},
      {GUMBO_TAG_IMG, {"src", "alt", "width", "height"}},
      // Inline text.
      {GUMBO_TAG_B, {}}, {GUMBO_TAG_STRONG, {}}, {GUMBO_TAG_I, {}}, {GUMBO_TAG_EM, {}}, {GUMBO_TAG_U, {}},
      {GUMBO_TAG_S, {}}, {GUMBO_TAG_STRIKE, {}}, {GUMBO_TAG_DEL, {"cite"}}, {GUMBO_TAG_INS, {"cite"}},
      {GUMBO_TAG_MARK, {}}, {GUMBO_TAG_SMALL, {}}, {GUMBO_TAG_SUB, {}}, {GUMBO_TAG_SUP, {}}, {GUMBO_TAG_ABBR, {}},
      {GUMBO_TAG_CITE, {}}, {GUMBO_TAG_Q, {"cite"}}, {GUMBO_TAG_CODE, {}}, {GUMBO_TAG_KBD, {}},
      {GUMBO_TAG_SAMP, {}}, {GUMBO_TAG_VAR, {}}, {GUMBO_TAG_TT, {}}, {GUMBO_TAG_SPAN, {}}, {GUMBO_TAG_BR, {}},
      // Blocks and headings.
      {GUMBO_TAG_HR, {}}, {GUMBO_TAG_P, {}}, {GUMBO_TAG_DIV, {}}, {GUMBO_TAG_PRE, {}},
      {GUMBO_TAG_BLOCKQUOTE, {"cite"}}, {GUMBO_TAG_ADDRESS, {}},
      {GUMBO_TAG_H1, {}}, {GUMBO_TAG_H2, {}}, {GUMBO_TAG_H3, {}}, {GUMBO_TAG_H4, {}}, {GUMBO_TAG_H5, {}},
      {GUMBO_TAG_H6, {}},
      // Lists.
      {GUMBO_TAG_UL, {}}, {GUMBO_TAG_OL, {"start", "reversed", "type"}}, {GUMBO_TAG_LI, {"value"}},
      {GUMBO_TAG_DL, {}}, {GUMBO_TAG_DT, {}}, {GUMBO_TAG_DD, {}},
      // Tables.
      {GUMBO_TAG_TABLE, {"align"}}, {GUMBO_TAG_CAPTION, {}},
      {GUMBO_TAG_THEAD, {"align", "valign"}}, {GUMBO_TAG_TBODY, {"align", "valign"}},
      {GUMBO_TAG_TFOOT, {"align", "valign"}}, {GUMBO_TAG_TR, {"align", "valign"}},
      {GUMBO_TAG_TH, {"colspan", "rowspan", "align", "valign", "scope"}},
      {GUMBO_TAG_TD, {"colspan", "rowspan", "align", "valign"}},
      {GUMBO_TAG_COL, {"span", "width", "align", "valign"}},
      {GUMBO_TAG_COLGROUP, {"span", "width", "align", "valign"}},
  };
  // clang-format on
  return *kAllowed;
}

// Elements whose content is never shown as text of the page: dropped whole.
bool DropsContent(GumboTag tag) {
  static const auto* const kDropped = new std::unordered_set<GumboTag>{
      GUMBO_TAG_SCRIPT,   GUMBO_TAG_STYLE,   GUMBO_TAG_IFRAME,   GUMBO_TAG_OBJECT,   GUMBO_TAG_EMBED, GUMBO_TAG_APPLET,
      GUMBO_TAG_NOSCRIPT, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEMPLATE, GUMBO_TAG_TITLE,
  };
  return kDropped->contains(tag);
}

bool IsVoid(GumboTag tag) {
  return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_COL;
}

void Escape(std::string_view text, std::string& out) { HtmlEscape(text, out); }

// Only listed schemes pass, so a disguised "jav&#x09;ascript:" fails like any
// unknown scheme. The scheme is read as browsers read it (leading controls and
// spaces, and tabs and line breaks anywhere, do not count) so that a safe URL
// written with such blanks is kept. A URL without a scheme (no ":" before the
// first "/", "?" or "#") is relative and safe.
bool IsSafeUrl(std::string_view url, bool allow_mailto) {
  std::string cleaned;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string_view rest(cleaned);
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 0x20) rest.remove_prefix(1);
  std::size_t end = rest.find_first_of(":/?#");
  if (end == std::string_view::npos || rest[end] != ':') return true;
  std::string scheme(rest.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return scheme == "http" || scheme == "https" || (allow_mailto && scheme == "mailto");
}

bool KeepsAttribute(std::string_view name, std::string_view value, const AttributeList& allowed) {
  if (name == "title" || name == "dir" || name == "lang") return true;
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
  if (name == "href" || name == "cite") return IsSafeUrl(value, true);
  if (name == "src") return IsSafeUrl(value, false);
  return true;
}

// The attribute list of an element that is written out, or null when only its
// content is. Elements of embedded SVG or MathML are never written.
const AttributeList* KeptElement(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return nullptr;
  const auto& allowed = AllowedElements();
  auto found = allowed.find(node->v.element.tag);
  return found == allowed.end() ? nullptr : &found->second;
}

void WriteStartTag(const GumboNode* node, const AttributeList& allowed, std::string& out) {
  const GumboElement& element = node->v.element;
  out += '<';
  out += gumbo_normalized_tagname(element.tag);
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (!KeepsAttribute(attribute->name, attribute->value, allowed)) continue;
    out += ' ';
    out += attribute->name;
    out += "=\"";
    Escape(attribute->value, out);
    out += '"';
  }
  if (element.tag == GUMBO_TAG_A) out += " rel=\"nofollow\"";
  out += '>';
  // The parser drops one line break right after <pre>; write one more so a
  // leading blank line of the content survives the next parse.
  if (element.tag == GUMBO_TAG_PRE && element.children.length > 0) {
    const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
    if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n') {
      out += '\n';
    }
  }
}

// Walks the tree with an explicit stack: hostile input can nest thousands of
// elements deep, more than a thread's stack should have to carry.
void WriteContent(const GumboNode* root, std::string& out) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next_child == children.length) {
      const GumboNode* node = top.node;
      stack.pop_back();
      if (!stack.empty() && KeptElement(node) != nullptr && !IsVoid(node->v.element.tag)) {
        out += "</";
        out += gumbo_normalized_tagname(node->v.element.tag);
        out += '>';
      }
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        Escape(child->v.text.text, out);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (DropsContent(child->v.element.tag)) break;
        if (const AttributeList* allowed = KeptElement(child)) WriteStartTag(child, *allowed, out);
        stack.push_back({child, 0});
        break;
      default:  // comments
        break;
    }
  }
}

// One parse whose allocations all go through a budget. Some markup makes the
// parser build elements at a rate that grows with the square of the input
// (formatting elements with distinct attributes, reopened in every block that
// follows); past the budget the parse is abandoned and its memory freed.
// Real documents spend below 80 bytes per input byte.
class BudgetedParse {
 public:
  explicit BudgetedParse(std::size_t budget) : left_(budget) {}
  BudgetedParse(const BudgetedParse&) = delete;
  BudgetedParse& operator=(const BudgetedParse&) = delete;
  ~BudgetedParse() {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      std::free(blocks_);
      blocks_ = next;
    }
  }

  // The tree, valid while this object and the buffer live; null past the budget.
  const GumboOutput* Run(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Allocate;
    options.deallocator = &Deallocate;
    options.userdata = this;
    options.fragment_context = GUMBO_TAG_DIV;
    // Parse errors are of no use here, and recording them costs memory that
    // grows with the square of the nesting depth.
    options.max_errors = 0;
    // The parser is C: leaving it by longjmp skips no destructor, and every
    // block it holds is in blocks_.
    if (setjmp(over_budget_) != 0) return nullptr;
    return gumbo_parse_with_options(&options, html.data(), html.size());
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  static void* Allocate(void* userdata, std::size_t size) {
    auto* self = static_cast<BudgetedParse*>(userdata);
    if (size > self->left_) std::longjmp(self->over_budget_, 1);
    self->left_ -= size;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    // The parser does not check for a failed allocation.
    if (block == nullptr) std::longjmp(self->over_budget_, 1);
    block->prev = nullptr;
    block->next = self->blocks_;
    if (self->blocks_ != nullptr) self->blocks_->prev = block;
    self->blocks_ = block;
    return block + 1;
  }

  static void Deallocate(void* userdata, void* pointer) {
    if (pointer == nullptr) return;
    auto* self = static_cast<BudgetedParse*>(userdata);
    Block* block = static_cast<Block*>(pointer) - 1;
    (block->prev != nullptr ? block->prev->next : self->blocks_) = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    std::free(block);
  }

  std::size_t left_;
  Block* blocks_ = nullptr;
  std::jmp_buf over_budget_;
};

std::size_t ParseBudget(std::size_t input_size) {
  return UgcSanitizer::kParseBytesFixed + UgcSanitizer::kParseBytesPerInputByte * input_size;
}

}  // namespace

std::string UgcSanitizer::Sanitize(std::string_view text) const {
  std::string out;
  if (text.find_first_of("<&") == std::string_view::npos ||
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) > kMaxTags) {
    // No markup and no character references: the text is kept byte for byte
    // (the parser would turn CR LF into LF and controls into U+FFFD). Past
    // kMaxTags the markup is not parsed and shows as text.
    Escape(text, out);
    return out;
  }
  std::string repaired;
  auto parse = std::make_unique<BudgetedParse>(ParseBudget(text.size()));
  const GumboOutput* output = parse->Run(text);
  // A text that ends inside an unfinished tag ("a<b") loses that tag in the
  // parser; the end of the parse tells where it began. Parse once more with
  // that rest escaped, so it stays as text where it stood.
  std::size_t parsed_end = output != nullptr ? output->root->v.element.end_pos.offset : text.size();
  if (parsed_end < text.size() && text[parsed_end] == '<') {
    repaired = text.substr(0, parsed_end);
    for (char c : text.substr(parsed_end)) {
      if (c == '<') {
        repaired += "&lt;";
      } else if (c == '&') {
        repaired += "&amp;";
      } else {
        repaired += c;
      }
    }
    parse = std::make_unique<BudgetedParse>(ParseBudget(repaired.size()));
    output = parse->Run(repaired);
  }
  if (output == nullptr) {
    Escape(text, out);
    return out;
  }
  WriteContent(output->root, out);
  return out;
}

}  // namespace quillmar::html
