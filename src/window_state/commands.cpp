#include "window_state/commands.h"

namespace parvell::window_state {
namespace {

// Reads the optional `flags` argument (a u32) and checks that it names only known flags.
Result<StateFlags> read_flags(const bridge::Json& args, std::string_view command,
                              StateFlags fallback) {
  auto value = bridge::optional_u32(args, command, "flags");
  PARVELL_RETURN_IF_ERROR(value);
  // Tests presence, not value: an explicit 0 goes on to from_bits instead of taking the fallback.
  if (!*value) return fallback;
  auto bits = static_cast<std::uint64_t>(**value);
  auto flags = StateFlags::from_bits(bits);
  if (!flags) return make_error("Invalid state flags bits: " + std::to_string(bits));
  return *flags;
}

}  // namespace

bridge::Reply save_window_state_command(WindowStateStore& store, const bridge::Json& args) {
  auto flags = read_flags(args, "save_window_state", store.configured_flags());
  PARVELL_RETURN_IF_ERROR(flags);
  if (auto saved = store.save_window_state(*flags); !saved) return Error{saved.error()};
  return bridge::Json(nullptr);
}

bridge::Reply restore_state_command(WindowStateStore& store, const bridge::Json& args) {
  auto label = bridge::required_string(args, "restore_state", "label");
  PARVELL_RETURN_IF_ERROR(label);
  auto flags = read_flags(args, "restore_state", store.configured_flags());
  PARVELL_RETURN_IF_ERROR(flags);
  auto window = store.windows().find(*label);
  if (!window) return make_error("Couldn't find window with label: " + *label);
  if (auto restored = store.restore_state(*window, *flags); !restored) {
    return Error{restored.error()};
  }
  return bridge::Json(nullptr);
}

bridge::Reply filename_command(const WindowStateStore& store) {
  return bridge::Json(store.file_name());
}

}  // namespace parvell::window_state
