// The names and numbers of the per-user directories, the same on every platform.
#include <array>

#include "platform/base_directories.h"

namespace parvell::platform {
namespace {

// Each name sits at the index of its BaseDirectory enumerator, because the functions below cast
// between the two; a new entry must go in the same place in both lists.
constexpr std::array<std::string_view, 23> kDirectoryNames = {
    "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
    "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template",
};

}  // namespace

std::optional<BaseDirectory> base_directory_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kDirectoryNames.size(); ++i) {
    // The match is exact, case included: "Home" is found at index 20, "home" is not.
    if (kDirectoryNames[i] == name) return static_cast<BaseDirectory>(i);
  }
  return std::nullopt;
}

std::optional<BaseDirectory> base_directory_from_number(long long number) {
  if (number < 1 || number > static_cast<long long>(kDirectoryNames.size())) return std::nullopt;
  // Page numbers start at 1, enumerators at 0: 23 becomes 22, Template, while 0 and 24 were turned
  // away above.
  return static_cast<BaseDirectory>(number - 1);
}

std::string_view base_directory_name(BaseDirectory directory) {
  return kDirectoryNames[static_cast<std::size_t>(directory)];
}

}  // namespace parvell::platform
