#pragma once

#include "common/embedded_tree.h"

namespace quillmar {

/// The template sets, one top-level directory each, compiled in from predefined/.
EmbeddedTree PredefinedTree();

}  // namespace quillmar
