/*
 * Joins the texts of the collected errors, with the separator between entries only, so an empty
 * list gives an empty text.
 */
#include "page_component/page_error.h"

namespace quillmar::page_component {

std::string PageErrorList::Text() const {
  std::string text;
  for (size_t i = 0; i < Errors.size(); ++i) {
    if (i) text += " ::: ";
    text += Errors[i].Text();
  }
  return text;
}

}  // namespace quillmar::page_component
