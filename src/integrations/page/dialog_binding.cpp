// The dialog facility: message dialogs and the open and save choosers for the page, each answered
// when the user has chosen. (The page's alert, confirm and prompt are the engine's own, shown by
// the window with its other dialogs.)
#include "integrations/page/dialog_binding.h"

#include "common/embedded.h"
#include "integrations/dialog.h"
#include "integrations/notification.h"
#include "platform/dialogs.h"

PARVELL_DECLARE_EMBEDDED(dialog_binding_js)

namespace parvell::integrations::page {
namespace {

using shell::App;
using shell::Facility;
using shell::FacilityDeclaration;

using bridge::Invocation;
using bridge::Json;
using bridge::Responder;

// Longer message texts are cut to this many bytes, not refused.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Reads every argument before showing anything, so that a bad one is answered with its error and
// no dialog appears. Otherwise the answer comes from the callback, after this function has
// returned.
void message(App& app, const Invocation& call, Responder respond) {
  auto text = bridge::required_string(call.args, "message", "message");
  if (!text) return respond(Error{text.error()});
  auto title = bridge::optional_string(call.args, "message", "title");
  if (!title) return respond(Error{title.error()});
  auto kind = bridge::optional_string(call.args, "message", "kind");
  if (!kind) return respond(Error{kind.error()});
  auto buttons = integrations::read_message_buttons(call.args, "message");
  if (!buttons) return respond(Error{buttons.error()});

  platform::MessageDialog dialog;
  // Without a title from the page, the application's display name stands in.
  dialog.title = integrations::truncate_utf8(title->value_or(app.config().display_name()), 1024);
  dialog.message = integrations::truncate_utf8(std::move(*text), kMaxMessageBytes);
  dialog.kind = integrations::message_kind(*kind);
  // The labels are copied and the dismiss index read here, before the answers are moved out of
  // `buttons` into the callback below.
  dialog.buttons = buttons->labels;
  dialog.dismiss_index = buttons->dismiss_index;
  auto parent = app.window(call.window_label);
  platform::show_message_dialog(parent.get(), dialog,
                                [respond, answers = std::move(buttons->answers)](std::size_t i) {
                                  // The dialog reports an index, and the page gets the answer
                                  // stored at that position, so the answers must stay in the order
                                  // of the labels; at() throws on an index beyond them.
                                  respond(Json(answers.at(i)));
                                });
}

// Shared by the open and save commands, which differ only in the mode they pass.
void file_dialog(App& app, const Invocation& call, Responder respond,
                 platform::FileDialog::Mode mode) {
  const char* name = mode == platform::FileDialog::Mode::Open ? "open" : "save";
  auto dialog = integrations::read_file_dialog(call.args, name, mode);
  if (!dialog) return respond(Error{dialog.error()});
  auto parent = app.window(call.window_label);
  // The callback keeps its own copy of the request, since the local one is gone once this function
  // returns and the answer is built from both the request and the chosen paths.
  platform::show_file_dialog(parent.get(), *dialog, [respond, dialog = *dialog](auto paths) {
    respond(integrations::file_dialog_answer(dialog, paths));
  });
}

}  // namespace

// The handlers keep no state of their own, so the plain Facility with a table of functions is
// enough. The two small lambdas fix the mode, which the handler signature has no room for.
std::unique_ptr<shell::Facility> make_dialog_facility() {
  using platform::FileDialog;
  return std::make_unique<Facility>(
      FacilityDeclaration{"dialog",
                          "dialog",
                          std::string(embedded::dialog_binding_js_text()),
                          {
                              {"message", &message},
                              {"open",
                               [](App& a, const Invocation& call, Responder respond) {
                                 file_dialog(a, call, std::move(respond), FileDialog::Mode::Open);
                               }},
                              {"save",
                               [](App& a, const Invocation& call, Responder respond) {
                                 file_dialog(a, call, std::move(respond), FileDialog::Mode::Save);
                               }},
                          }});
}

}  // namespace parvell::integrations::page
