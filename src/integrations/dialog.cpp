#include "integrations/dialog.h"

#include "common/i18n.h"

#include "common/json_text.h"
#include "integrations/notification.h"

namespace parvell::integrations {
namespace {

using bridge::Json;

constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxFilters = 64;
constexpr std::size_t kMaxExtensions = 64;

// A wrong shape or a non-string label just leaves `out` short, so the one size check covers both:
// with `count` 2, ["Save", 5] gives one entry and the error "expected 2 labels".
Result<std::vector<std::string>> labels_of(const Json& value, std::size_t count,
                                           std::string_view command) {
  std::vector<std::string> out;
  // A lone label may be a bare string; a one-element list is accepted too, through the next
  // branch.
  if (count == 1 && value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array() && value.size() == count) {
    for (const Json& label : value) {
      if (!label.is_string()) break;
      out.push_back(label.get<std::string>());
    }
  }
  if (out.size() != count) {
    return make_error(bridge::invalid_args(
        "buttons", command,
        count == 1 ? "expected a label" : "expected " + std::to_string(count) + " labels"));
  }
  for (auto& label : out) label = truncate_utf8(std::move(label), kMaxLabelBytes);
  return out;
}

// The shown text doubles as the answer, so a custom label cut to `kMaxLabelBytes` is also answered
// in its cut form.
MessageButtons same(std::vector<std::string> labels, std::size_t dismiss) {
  MessageButtons buttons{labels, labels, dismiss};
  return buttons;
}

// A set of the standard buttons: shown in the user's language, answered by their names.
MessageButtons standard(std::vector<std::string> names, std::size_t dismiss) {
  MessageButtons buttons{{}, names, dismiss};
  for (const auto& name : names) {
    if (name == "Ok") buttons.labels.push_back(tr("Ok"));
    if (name == "Cancel") buttons.labels.push_back(tr("Cancel"));
    if (name == "Yes") buttons.labels.push_back(tr("Yes"));
    if (name == "No") buttons.labels.push_back(tr("No"));
  }
  return buttons;
}

}  // namespace

Result<MessageButtons> read_message_buttons(const Json& args, std::string_view command) {
  const Json* value = bridge::find_argument(args, "buttons");
  if (!value) return standard({"Ok"}, 0);
  if (value->is_string()) {
    const auto& name = value->get_ref<const std::string&>();
    if (name == "Ok") return standard({"Ok"}, 0);
    if (name == "OkCancel") return standard({"Ok", "Cancel"}, 1);
    if (name == "YesNo") return standard({"Yes", "No"}, 1);
    if (name == "YesNoCancel") return standard({"Yes", "No", "Cancel"}, 2);
    return make_error(bridge::invalid_args("buttons", command, "unknown buttons `" + name + "`"));
  }
  if (value->is_object() && value->size() == 1) {
    auto only = value->begin();
    const std::string& name = only.key();
    std::size_t count = name == "OkCustom"            ? 1
                        : name == "OkCancelCustom"    ? 2
                        : name == "YesNoCancelCustom" ? 3
                                                      : 0;
    if (count != 0) {
      auto read = labels_of(only.value(), count, command);
      PARVELL_RETURN_IF_ERROR(read);
      return same(std::move(*read), count - 1);
    }
  }
  return bridge::mismatched_argument(*value, command, "buttons", "a button set");
}

// An absent kind compares unequal to both texts and so ends as Info; the comparison is
// case-sensitive.
platform::MessageKind message_kind(const std::optional<std::string>& kind) {
  if (kind == "warning") return platform::MessageKind::Warning;
  if (kind == "error") return platform::MessageKind::Error;
  return platform::MessageKind::Info;
}

Result<platform::FileDialog> read_file_dialog(const Json& args, std::string_view command,
                                              platform::FileDialog::Mode mode) {
  platform::FileDialog dialog;
  dialog.mode = mode;
  const Json* options = bridge::find_argument(args, "options");
  if (!options) return dialog;
  if (!options->is_object())
    return bridge::mismatched_argument(*options, command, "options", "a map");
  auto bad = [&](std::string_view key, const Json& value, std::string_view expected) {
    return make_error(bridge::invalid_args(
        "options", command,
        type_mismatch_reason(value, expected) + " for `" + std::string(key) + "`"));
  };
  for (const char* key : {"title", "defaultPath"}) {
    const Json* v = bridge::find_argument(*options, key);
    if (!v) continue;
    if (!v->is_string()) return bad(key, *v, "a string");
    (std::string_view(key) == "title" ? dialog.title : dialog.default_path) =
        truncate_utf8(v->get<std::string>(), 4096);
  }
  for (const char* key : {"multiple", "directory"}) {
    const Json* v = bridge::find_argument(*options, key);
    if (!v) continue;
    if (!v->is_boolean()) return bad(key, *v, "a boolean");
    (std::string_view(key) == "multiple" ? dialog.multiple : dialog.folders) = v->get<bool>();
  }
  // Done after the type checks, so a non-boolean `multiple` is still an error for a save dialog.
  if (mode == platform::FileDialog::Mode::Save) {
    dialog.multiple = false;
    dialog.folders = false;
  }
  if (const Json* filters = bridge::find_argument(*options, "filters")) {
    if (!filters->is_array() || filters->size() > kMaxFilters) {
      return bad("filters", *filters, "a list of filters");
    }
    for (const Json& filter : *filters) {
      // A filter that is not an object leaves both pointers null, so one check reports it together
      // with missing members.
      const Json* name = filter.is_object() ? bridge::find_argument(filter, "name") : nullptr;
      const Json* extensions =
          filter.is_object() ? bridge::find_argument(filter, "extensions") : nullptr;
      if (!name || !name->is_string() || !extensions || !extensions->is_array() ||
          extensions->size() > kMaxExtensions) {
        return bad("filters", filter, "a filter with `name` and `extensions`");
      }
      platform::FileFilter parsed{truncate_utf8(name->get<std::string>(), kMaxLabelBytes), {}};
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) return bad("filters", extension, "an extension");
        parsed.extensions.push_back(truncate_utf8(extension.get<std::string>(), kMaxLabelBytes));
      }
      dialog.filters.push_back(std::move(parsed));
    }
  }
  return dialog;
}

Json file_dialog_answer(const platform::FileDialog& dialog,
                        const std::optional<std::vector<std::string>>& paths) {
  if (!paths || paths->empty()) return nullptr;
  // The list form depends on the request, not on the count chosen: with `multiple` set, a single
  // path comes back as ["/a"], not "/a".
  if (dialog.mode == platform::FileDialog::Mode::Open && dialog.multiple) return Json(*paths);
  return Json(paths->front());
}

}  // namespace parvell::integrations
