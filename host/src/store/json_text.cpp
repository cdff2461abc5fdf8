/*
 * Appends strings through nlohmann::json's serializer and integers directly.
 */
#include "store/json_text.h"

#include <nlohmann/json.hpp>

namespace pellux::host::store {

void append_json_string(std::string& out, std::string_view text) {
  // The replace handler keeps dump from throwing on ill-formed UTF-8.
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_optional(std::string& out, const std::optional<std::int64_t>& value) {
  out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace pellux::host::store
