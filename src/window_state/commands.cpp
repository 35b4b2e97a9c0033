#include "window_state/commands.h"

#include <limits>

namespace parvell::window_state {
namespace {

// Reads the optional `flags` argument (a u32) and checks that it names only known flags.
Result<StateFlags> read_flags(const bridge::Json& args, std::string_view command,
                              StateFlags fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find("flags");
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) {
    return make_error(bridge::invalid_args("flags", command, type_mismatch_reason(*it, "u32")));
  }
  // Values built in C++ keep a signed type even when positive, so both kinds are read here.
  bool fits = it->is_number_unsigned()
                  ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                  : (it->get<std::int64_t>() >= 0 &&
                     it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
  if (!fits) {
    return make_error(bridge::invalid_args(
        "flags", command, "invalid value: integer `" + it->dump() + "`, expected u32"));
  }
  auto bits = static_cast<std::uint64_t>(it->get<std::int64_t>());
  auto flags = StateFlags::from_bits(bits);
  if (!flags) return make_error("Invalid state flags bits: " + std::to_string(bits));
  return *flags;
}

}  // namespace

bridge::Reply save_window_state_command(WindowStateFacility& facility, const bridge::Json& args) {
  auto flags = read_flags(args, "save_window_state", facility.configured_flags());
  if (!flags) return Error{flags.error()};
  if (auto saved = facility.save_window_state(*flags); !saved) return Error{saved.error()};
  return bridge::Json(nullptr);
}

bridge::Reply restore_state_command(WindowStateFacility& facility, const bridge::Json& args) {
  auto label = bridge::required_string(args, "restore_state", "label");
  if (!label) return Error{label.error()};
  auto flags = read_flags(args, "restore_state", facility.configured_flags());
  if (!flags) return Error{flags.error()};
  auto window = facility.windows().find(*label);
  if (!window) return make_error("Couldn't find window with label: " + *label);
  if (auto restored = facility.restore_state(*window, *flags); !restored) {
    return Error{restored.error()};
  }
  return bridge::Json(nullptr);
}

bridge::Reply filename_command(const WindowStateFacility& facility) {
  return bridge::Json(facility.file_name());
}

}  // namespace parvell::window_state
