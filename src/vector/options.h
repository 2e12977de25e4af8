// The tracing settings as the page sends them: "-key", "value" pairs (or
// "key=value", any number of leading dashes) inside the step's arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "vector/tracing_config.h"

namespace vector {

using Args = std::vector<std::string>;
using Keys = std::initializer_list<std::string_view>;

// The value of the first argument naming one of the keys, or nullopt.
std::optional<std::string> vector_arg_value(const Args& args, Keys keys);

// nullopt when the option is absent; otherwise its value or the sentence.
template <class T>
using Parsed = shell::Result<std::optional<T>>;

Parsed<uint64_t> parse_usize_vector_arg(const Args& args, Keys keys, std::string_view label, uint64_t min,
                                        uint64_t max);
Parsed<int32_t> parse_i32_vector_arg(const Args& args, Keys keys, std::string_view label, int32_t min, int32_t max);
Parsed<double> parse_f64_vector_arg(const Args& args, Keys keys, std::string_view label, double min, double max);
Parsed<uint32_t> parse_u32_vector_arg(const Args& args, Keys keys, std::string_view label, uint32_t min,
                                      uint32_t max);

// Every option, in order; the first bad one is the answer.
shell::Result<TracingConfig> read_tracing_config(const Args& args);

}  // namespace vector
