#pragma once

#include "interfaces/connection.h"
#include "interfaces/query.h"

namespace quillmar::rabbit {

/// Makes this family's query and connection types known under their file "type" names.
void RegisterTypes(interfaces::QueryTypeRegistryInterface& queries, interfaces::ConnectionTypeRegistryInterface& connections);

}  // namespace quillmar::rabbit
