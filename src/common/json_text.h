// How the program words a JSON value of the wrong type, in page-command arguments, update
// settings and release manifests alike. Pure function; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace parvell {

// "invalid type: " + what `value` is + ", expected " + `expected`, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch_reason(const nlohmann::json& value, std::string_view expected);

}  // namespace parvell
