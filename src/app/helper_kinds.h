// The request kinds the conversion helper process serves, one line per module.
#pragma once

namespace app {

// Registers every kind; call before conversion_helper serves a request.
void register_helper_kinds();

}  // namespace app
