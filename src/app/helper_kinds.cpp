/*
 * Passes helper-kind registration on to the comic_archive and vector modules, in that order.
 */
#include "app/helper_kinds.h"

#include "comic_archive/commands.h"
#include "vector/commands.h"

namespace app {

void register_helper_kinds() {
    comic_archive::register_helper_kind();
    vector::register_helper_kind();
}

}  // namespace app
