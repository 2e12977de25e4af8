/*
 * Turns one JSON request into one tagged result line: the text is parsed and checked, its kind is
 * looked up in a process-wide table, and the handler's outcome is wrapped as Ok or Err. Kinds must
 * be registered before a request is served. A freshly started helper and a fork of the idle one
 * both enter through the command-line function, so they answer alike.
 */
#include "conversion_helper/helper.h"

#include "conversion_helper/idle.h"
#include "conversion_helper/test_kinds.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace conversion_helper {
namespace {

std::map<std::string, KindHandler>& kinds() {
    // Allocated once and never freed, so the handlers stay usable while static objects are
    // destroyed at exit.
    static auto* table = new std::map<std::string, KindHandler>();
    return *table;
}

shell::Json err(std::string sentence) { return shell::Json{{"Err", std::move(sentence)}}; }

}  // namespace

// Registering a kind again replaces its earlier handler.
void register_kind(std::string kind, KindHandler handler) { kinds()[std::move(kind)] = std::move(handler); }

shell::Json serve_request(const char* request_text) {
    if (!request_text) return err("Missing helper request");
    std::string error;
    shell::Json request = shell::parse_json(request_text, &error);
    if (request.is_discarded()) return err(error);
    if (!request.is_object() || !request.contains("input") || !request["input"].is_string())
        return err("Missing input path");
    const shell::Json* kind = request.is_object() && request.contains("kind") ? &request["kind"] : nullptr;
    if (!kind || !kind->is_string()) return err("Unknown native conversion helper");
    auto it = kinds().find(kind->get<std::string>());
    if (it == kinds().end()) return err("Unknown native conversion helper");
    auto result = it->second(request);
    if (!result) return err(result.error());
    return shell::Json{{"Ok", result.value()}};
}

std::string result_line(const shell::Json& tagged) { return kResultPrefix + shell::to_js_text(tagged) + "\n"; }

bool run_conversion_helper_if_requested(const std::vector<std::string>& args) {
    // Needs exactly two arguments: the idle flag with anything after it falls through and answers
    // false.
    if (args.size() == 2 && args[1] == kIdleFlag) {
        std::exit(serve_idle_helper());
    }
    if (args.size() < 2 || args[1] != kFlag) return false;
    register_test_kinds();
    shell::Json tagged = serve_request(args.size() > 2 ? args[2].c_str() : nullptr);
    std::string line = result_line(tagged);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace conversion_helper
