#pragma once

#include "common/embedded_tree.h"

namespace quillmar {

/// The template trees compiled into the program (views/CMakeLists.txt):
/// `views/pages` in quillmar_views_pages, `views/components` in
/// quillmar_views_components. Whoever calls one links its library.
EmbeddedTree ViewsPages();
EmbeddedTree ViewsComponents();

}  // namespace quillmar
