// The conversion helper of one request kind on its own: the same requests and
// result line as "morvane --conversion-helper", in an executable that links
// only what that kind's converter needs, so a short job does not first load
// the window's libraries. Built once per kind (MORVANE_HELPER_<KIND>).
#include <cstdio>
#include <string>
#include <vector>

#include "comic_archive/commands.h"
#include "conversion_helper/helper.h"
#include "vector/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
#if defined(MORVANE_HELPER_VECTOR)
    vector::register_helper_kind();
#elif defined(MORVANE_HELPER_COMIC)
    comic_archive::register_helper_kind();
#endif
    if (conversion_helper::run_conversion_helper_if_requested(args)) return 0;
    std::fprintf(stderr, "usage: %s %s REQUEST\n", argc > 0 ? argv[0] : "morvane-helper", conversion_helper::kFlag);
    return 2;
}
