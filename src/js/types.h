#pragma once

#include "interfaces/query.h"

namespace quillmar::js {

/// Makes this family's query types known under their file "type" names.
void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries);

}  // namespace quillmar::js
