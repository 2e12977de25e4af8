/*
 * Registers the helper kinds, lets a requested conversion helper run end the process, and
 * otherwise starts the app.
 */
#include <string>
#include <vector>

#include "app/helper_kinds.h"
#include "app/run.h"
#include "conversion_helper/helper.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    app::register_helper_kinds();
    if (conversion_helper::run_conversion_helper_if_requested(args)) return 0;
    app::run(args);
}
