/*
 * Words the found value by its JSON type: booleans, numbers and strings show their content, while
 * arrays and objects show only their kind, so a large container is not written out.
 */
#include "common/json_text.h"

namespace parvell {

std::string type_mismatch_reason(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      found = "null";
      break;
    case nlohmann::json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::string:
      // dump() supplies the quotes and escapes, so no backticks are added here.
      found = "string " + value.dump();
      break;
    case nlohmann::json::value_t::array:
      found = "sequence";
      break;
    case nlohmann::json::value_t::object:
      found = "map";
      break;
    // Reached by the library's binary and discarded values.
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

}  // namespace parvell
