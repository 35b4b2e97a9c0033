// Binds the page's dialogs to GtkMessageDialog and to WebKitWebView's script-dialog signal.
#include "platform/gtk/page_dialogs.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <utility>

#include "common/i18n.h"
#include "config/url_pattern.h"
#include "logging/log.h"

namespace parvell::platform::gtk {
namespace {

// A dialog asked for within this long after the previous one closed continues the row.
constexpr gint64 kRowGapUs = 3 * G_USEC_PER_SEC;
// From this dialog of a row on, the dialog offers to stop the page's dialogs.
constexpr unsigned kOfferStopFrom = 3;
// Dialogs the page may have waiting; beyond this, further ones are answered as dismissed.
constexpr std::size_t kMaxWaiting = 32;
// The page's text is cut to this many bytes (at a character boundary).
constexpr std::size_t kMaxMessageBytes = 16 * 1024;

// The word that the top page's origin sends ahead of each of its dialogs must come this soon
// before the dialog, and no more than a few may wait for theirs. The engine holds a print back
// until the page has loaded (seen: 5 s on a busy machine), so a print's word waits longer.
constexpr gint64 kAllowanceLifetimeUs = 2 * G_USEC_PER_SEC;
constexpr gint64 kPrintAllowanceLifetimeUs = 60 * G_USEC_PER_SEC;
constexpr unsigned kMaxAllowances = 4;

constexpr std::string_view kDialogWord = "\x01parvell-dialog";
constexpr std::string_view kPrintWord = "\x01parvell-print";

// Every frame, the page's world, at document start. A frame of the top page's origin (the top
// frame itself, or a frame of the same origin) announces each of its dialogs to the top frame's
// document, where the bridge world hears it; a frame of another origin cannot reach that
// document, and its dialogs are refused. The builtins are taken before any page script runs.
constexpr const char* kPageScript = R"js((function () {
  "use strict";
  var topDocument = null;
  try {
    if (window.top === window || window.top.location.origin === window.location.origin) {
      topDocument = window.top.document;
    }
  } catch (e) {
    topDocument = null;
  }
  if (!topDocument) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var apply = Function.prototype.call.bind(Function.prototype.apply);
  var Event_ = CustomEvent;
  var self = window;
  ["alert", "confirm", "prompt", "print"].forEach(function (name) {
    var original = self[name];
    if (typeof original !== "function") return;
    Object.defineProperty(self, name, {
      value: function () {
        dispatch.call(topDocument, new Event_(
            name === "print" ? "__parvell_print__" : "__parvell_dialog__", { detail: "" }));
        return apply(original, self, arguments);
      },
      writable: true, configurable: true, enumerable: true
    });
  });
})();)js";

// The bridge's world of the top frame: hands each announcement on, ahead of the dialog.
constexpr const char* kBridgeScript = R"js((function () {
  "use strict";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parvell;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  document.addEventListener("__parvell_dialog__", function () {
    post("parvell-dialog").catch(function () {});
  }, true);
  document.addEventListener("__parvell_print__", function () {
    post("parvell-print").catch(function () {});
  }, true);
})();)js";

const char* dialog_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      break;
  }
  return "leave-page question";
}

std::string cut(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (out.size() <= kMaxMessageBytes) return out;
  std::size_t end = kMaxMessageBytes;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  out.resize(end);
  return out;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

const char* PageDialogs::page_script() {
  return kPageScript;
}

const char* PageDialogs::bridge_script() {
  return kBridgeScript;
}

std::string_view PageDialogs::dialog_word() {
  return kDialogWord;
}

std::string_view PageDialogs::print_word() {
  return kPrintWord;
}

void PageDialogs::allow_next_dialog() {
  dialogs_allowed_.count = std::min(dialogs_allowed_.count + 1, kMaxAllowances);
  dialogs_allowed_.at = g_get_monotonic_time();
}

void PageDialogs::allow_next_print() {
  prints_allowed_.count = std::min(prints_allowed_.count + 1, kMaxAllowances);
  prints_allowed_.at = g_get_monotonic_time();
}

bool PageDialogs::take_allowance(Allowances& allowances, gint64 lifetime_us, const char* what) {
  if (allowances.count > 0 && g_get_monotonic_time() - allowances.at <= lifetime_us) {
    --allowances.count;
    return true;
  }
  allowances.count = 0;
  if (!refusal_logged_) {
    refusal_logged_ = true;
    const char* page = webkit_web_view_get_uri(view_);
    logging::info(logging::kAppTarget,
                  std::string("a page's ") + what +
                      " was refused: it came from a frame of another origin than the page " +
                      (page ? page : "") + " (further refusals of this page are not logged)");
  }
  return false;
}

std::string PageDialogs::dialog_title() const {
  const char* uri = webkit_web_view_get_uri(view_);
  auto parsed = config::parse_url(uri ? uri : "");
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || parsed->host.empty()) {
    return title_;
  }
  std::string origin = parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  // TRANSLATORS: the title of a dialog that a web page shows; {origin} is its host name.
  return fill(tr("{origin} says"), {{"origin", origin}});
}

PageDialogs::PageDialogs(GtkWindow* window, WebKitWebView* view, std::string title)
    : window_(GTK_WINDOW(g_object_ref(window))),
      view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      title_(std::move(title)) {
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&PageDialogs::on_script_dialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(&PageDialogs::on_print), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageDialogs::on_load_changed), this);
  g_signal_connect(window_, "show", G_CALLBACK(&PageDialogs::on_window_shown), this);
  g_signal_connect(window_, "hide", G_CALLBACK(&PageDialogs::on_window_hidden), this);
}

PageDialogs::~PageDialogs() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (open_ != nullptr) {
    GtkWidget* open = std::exchange(open_, nullptr);
    g_signal_handlers_disconnect_by_data(open, this);
    gtk_widget_destroy(open);
    if (open_request_) {
      auto answer = std::move(open_request_->answer);
      std::size_t dismiss = open_request_->dismiss_index;
      open_request_.reset();
      if (answer) answer(dismiss, std::nullopt);
    }
  }
  dismiss_waiting();
  g_object_unref(view_);
  g_object_unref(window_);
}

void PageDialogs::show_message(const MessageDialog& dialog,
                               std::function<void(std::size_t)> chosen) {
  Request request;
  request.title = dialog.title;
  request.message = dialog.message;
  request.type = message_type(dialog.kind);
  request.buttons = dialog.buttons;
  if (request.buttons.empty()) request.buttons.emplace_back(tr("Ok"));
  request.dismiss_index = dialog.dismiss_index < request.buttons.size() ? dialog.dismiss_index : 0;
  request.answer = [chosen = std::move(chosen)](std::size_t index, std::optional<std::string>) {
    if (chosen) chosen(index);
  };
  enqueue(std::move(request));
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                       gpointer self_ptr) {
  auto* self = static_cast<PageDialogs*>(self_ptr);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The leave-page question is the engine's own text, and asked by the top page.
  const bool refused =
      type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM &&
      !self->take_allowance(self->dialogs_allowed_, kAllowanceLifetimeUs, dialog_kind(type));
  Request request;
  request.title = self->dialog_title();
  // The leave-page question is the engine's text, not the page's.
  request.title_heads_text = type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  request.message = cut(webkit_script_dialog_get_message(dialog));
  // Buttons in the desktop's order, the affirmative one last and the default.
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      request.buttons = {tr("_OK")};
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      request.type = GTK_MESSAGE_QUESTION;
      request.buttons = {tr("_Cancel"), tr("_OK")};
      request.default_index = 1;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      request.type = GTK_MESSAGE_QUESTION;
      request.buttons = {tr("_Cancel"), tr("_OK")};
      request.default_index = 1;
      request.entry = cut(webkit_script_dialog_prompt_get_default_text(dialog));
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      request.type = GTK_MESSAGE_QUESTION;
      request.message = tr("Leave this page? Changes you made may not be saved.");
      request.buttons = {tr("_Stay"), tr("_Leave")};
      request.default_index = 1;
      // A page whose dialogs were stopped cannot keep the user on it.
      if (self->stopped_) request.dismiss_index = 1;
      break;
  }
  // The page's script waits for the answer; the dialog is answered when the user has chosen,
  // while the event loop runs on.
  webkit_script_dialog_ref(dialog);
  request.answer = [dialog, type](std::size_t index, std::optional<std::string> text) {
    const bool affirmative = index == 1;
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
        type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, affirmative);
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && affirmative && text) {
      webkit_script_dialog_prompt_set_text(dialog, text->c_str());
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  };
  if (refused) {
    dismiss_later(std::move(request));
  } else {
    self->enqueue(std::move(request));
  }
  return TRUE;
}

gboolean PageDialogs::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self_ptr) {
  // Handled here in every case: the engine's own print dialog would run a loop of its own, which
  // holds up the program's Quit until the user answers it.
  auto* self = static_cast<PageDialogs*>(self_ptr);
  if (!self->take_allowance(self->prints_allowed_, kPrintAllowanceLifetimeUs, "print request")) {
    return TRUE;
  }
  // The engine folds print() calls in a row into this one request: their words go with it.
  self->prints_allowed_ = {};
  Request request;
  request.title = self->dialog_title();
  request.print = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  request.answer = [operation](std::size_t, std::optional<std::string>) {
    g_object_unref(operation);
  };
  self->enqueue(std::move(request));
  return TRUE;
}

void PageDialogs::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<PageDialogs*>(self_ptr);
  // A new document may show dialogs again.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->stopped_ = false;
    self->run_ = 0;
    self->dialogs_allowed_ = {};
    self->prints_allowed_ = {};
    self->refusal_logged_ = false;
  }
}

void PageDialogs::on_window_shown(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<PageDialogs*>(self_ptr);
  if (self->open_ != nullptr) {
    gtk_widget_show(self->open_);
  } else {
    self->show_next();
  }
}

void PageDialogs::on_window_hidden(GtkWidget*, gpointer self_ptr) {
  // A closed window takes its dialog along; it comes back with the window.
  auto* self = static_cast<PageDialogs*>(self_ptr);
  if (self->open_ != nullptr) gtk_widget_hide(self->open_);
}

void PageDialogs::dismiss_later(Request request) {
  // Answered as dismissed, from the event loop: the engine takes no answer to a dialog from
  // within its own request for it.
  auto* dismissed =
      new std::function<void()>([answer = std::move(request.answer),
                                 index = request.dismiss_index] { answer(index, std::nullopt); });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      dismissed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void PageDialogs::enqueue(Request request) {
  if (stopped_ || waiting_.size() >= kMaxWaiting) {
    dismiss_later(std::move(request));
    return;
  }
  waiting_.push_back(std::move(request));
  show_next();
}

void PageDialogs::show_next() {
  if (open_ != nullptr || waiting_.empty()) return;
  // A hidden window shows its dialogs when it is shown again.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  open_request_ = std::move(waiting_.front());
  waiting_.pop_front();
  const Request& request = *open_request_;

  const gint64 now = g_get_monotonic_time();
  run_ = run_ > 0 && now - last_closed_ <= kRowGapUs ? run_ + 1 : 1;

  GtkWidget* dialog = request.print ? build_print_dialog(request) : build_dialog(request);
  if (run_ >= kOfferStopFrom) {
    stop_ =
        gtk_check_button_new_with_mnemonic(tr("_Don't let this page show more dialogs").c_str());
    GtkWidget* area = request.print
                          ? gtk_dialog_get_content_area(GTK_DIALOG(dialog))
                          : gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), stop_, FALSE, FALSE, 0);
  }
  // Modal for its window, yet in a window group of its own: a grab in the window's group would
  // keep the window from hearing its close request and Ctrl+Q. The page cannot be used while
  // the dialog is open.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_set_sensitive(GTK_WIDGET(view_), FALSE);

  open_ = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(&PageDialogs::on_response), this);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&PageDialogs::on_dialog_destroyed), this);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(&PageDialogs::on_dialog_key), this);
  gtk_widget_show_all(dialog);
  if (entry_ != nullptr) gtk_widget_grab_focus(entry_);
}

GtkWidget* PageDialogs::build_dialog(const Request& request) {
  const std::string& primary = request.title_heads_text ? request.title : request.message;
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, request.type,
                                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (request.title_heads_text) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             request.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(request.default_index));
  if (request.entry) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    entry_ = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry_), request.entry->c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_box_pack_start(GTK_BOX(area), entry_, FALSE, FALSE, 0);
  }
  return dialog;
}

GtkWidget* PageDialogs::build_print_dialog(const Request& request) {
  GtkWidget* dialog = gtk_print_unix_dialog_new(request.title.c_str(), window_);
  auto* print = GTK_PRINT_UNIX_DIALOG(dialog);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(request.print)) {
    gtk_print_unix_dialog_set_settings(print, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(request.print)) {
    gtk_print_unix_dialog_set_page_setup(print, setup);
  }
  gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      print,
      static_cast<GtkPrintCapabilities>(
          GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
          GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
          GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
  return dialog;
}

void PageDialogs::print_chosen(GtkWidget* dialog, WebKitPrintOperation* operation) {
  auto* print = GTK_PRINT_UNIX_DIALOG(dialog);
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);  // a new reference
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(print)) {
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
  }
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(print));
  // Printing goes on after the dialog has gone; the operation lives until it has finished.
  g_signal_connect(g_object_ref(operation), "finished", G_CALLBACK(&g_object_unref), nullptr);
  webkit_print_operation_print(operation);
}

void PageDialogs::on_response(GtkDialog* dialog, gint response, gpointer self_ptr) {
  auto* self = static_cast<PageDialogs*>(self_ptr);
  if (!self->open_request_) return;
  if (WebKitPrintOperation* operation = self->open_request_->print) {
    const bool stop =
        self->stop_ != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->stop_));
    if (response == GTK_RESPONSE_OK) print_chosen(GTK_WIDGET(dialog), operation);
    self->finish(self->open_request_->dismiss_index, std::nullopt, stop);
    return;
  }
  const std::size_t count = self->open_request_->buttons.size();
  const bool chosen = response >= 0 && static_cast<std::size_t>(response) < count;
  std::optional<std::string> text;
  if (chosen && self->entry_ != nullptr) text = gtk_entry_get_text(GTK_ENTRY(self->entry_));
  const bool stop =
      self->stop_ != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->stop_));
  self->finish(chosen ? static_cast<std::size_t>(response) : self->open_request_->dismiss_index,
               std::move(text), stop);
}

void PageDialogs::on_dialog_destroyed(GtkWidget* widget, gpointer self_ptr) {
  // Gone without an answer (its window was destroyed): answered as dismissed.
  auto* self = static_cast<PageDialogs*>(self_ptr);
  if (self->open_ != widget || !self->open_request_) return;
  self->open_ = nullptr;
  self->finish(self->open_request_->dismiss_index, std::nullopt, false);
}

gboolean PageDialogs::on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  // Ctrl+Q ends the program from the dialog as from its window.
  auto* self = static_cast<PageDialogs*>(self_ptr);
  GdkModifierType mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(self->window_, "key-press-event", event, &handled);
    return handled;
  }
  return FALSE;
}

void PageDialogs::finish(std::size_t index, std::optional<std::string> text, bool stop) {
  Request request = std::move(*open_request_);
  open_request_.reset();
  if (GtkWidget* open = std::exchange(open_, nullptr)) {
    g_signal_handlers_disconnect_by_data(open, this);
    gtk_widget_destroy(open);
  }
  entry_ = nullptr;
  stop_ = nullptr;
  gtk_widget_set_sensitive(GTK_WIDGET(view_), TRUE);
  last_closed_ = g_get_monotonic_time();
  if (stop) stopped_ = true;
  request.answer(index, std::move(text));
  if (stopped_) dismiss_waiting();
  show_next();
}

void PageDialogs::dismiss_waiting() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& request : waiting) request.answer(request.dismiss_index, std::nullopt);
}

}  // namespace parvell::platform::gtk
