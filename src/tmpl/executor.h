#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "common/value.h"
#include "interfaces/template.h"
#include "tmpl/node.h"

namespace quillmar::tmpl {

/// Bounds of one execution.
struct ExecLimits {
  size_t max_output = 16 << 20;
  /// Nested {{template}} calls, so that a template that calls itself ends.
  int max_call_depth = 64;
  /// Nested template calls and control actions together.
  int max_nesting = 256;
  /// Nodes and commands evaluated, so that calls fanning out end too.
  size_t max_steps = 10'000'000;
};

/// Runs the template `name` of `trees` over `data` into `writer`, escaping
/// each value for its place (HtmlContext). Output goes out in chunks; after a
/// failure, chunks already written stay written.
Error Execute(const TreeMap& trees, const ExecLimits& limits, interfaces::TemplateWriterInterface& writer,
              std::string_view name, const Value& data);

}  // namespace quillmar::tmpl
