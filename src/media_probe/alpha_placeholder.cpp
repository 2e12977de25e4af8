// Stands in for alpha.cpp until the transparency rewrite lands: every list
// runs as given, so VP8/VP9 alpha is not decoded yet.
#include "media_probe/alpha.h"

namespace media_probe {

shell::Result<std::vector<std::string>> preserve_alpha(const std::string&, const std::vector<std::string>& args) {
    return args;
}

}  // namespace media_probe
