// The page's dialogs of one window, as GtkMessageDialogs: the engine's alert, confirm, prompt and
// leave-page question, and the message dialogs that the page asks for through the bridge.
//
// Thread rule: main thread; the answers are given there too.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace parvell::platform::gtk {

// Shows one dialog at a time, transient for the window and only while the window is shown; a
// page that asks for more waits for its turn, as its script does for the engine's dialogs. None
// of them blocks the event loop: the engine's dialogs are answered later, so the tray and the
// window's own controls keep working while one is open. From the third dialog in a row the
// dialog offers to stop the page's further dialogs, which are then answered at once as if
// dismissed, until the next document is loaded. The page's print dialog is one of them.
//
// alert, confirm, prompt and print are the top page's and its same-origin frames' only: a frame
// of another origin (an advertisement, a widget, a hostile frame) would otherwise ask for the
// user's password in the program's own dialog. The engine does not say which frame asks, so
// page_script() wraps those functions in every frame whose origin is the top page's:
// each call first tells the top frame's bridge world, which tells the native side
// (allow_next_dialog) ahead of the dialog, over the same ordered channel. A dialog without that
// word, from any other frame, is refused as if dismissed. A print has a word of its own: the
// engine may hold a page's print() back until the page has loaded, and folds calls in a row into
// one, so its word waits longer than a dialog's and cannot let another kind of dialog through.
// The dialogs that are shown name the page's origin ("app.example.com says").
class PageDialogs {
 public:
  // `title` titles the dialogs of pages that have no host (the program's local pages).
  PageDialogs(GtkWindow* window, WebKitWebView* view, std::string title);

  // The page's world, every frame, at document start: the wrappers described above.
  static const char* page_script();
  // The bridge's world, top frame: hands the wrappers' word on as `dialog_word()`.
  static const char* bridge_script();
  // What the bridge world posts for one alert, confirm or prompt of the top page's origin, and
  // for one print.
  static std::string_view dialog_word();
  static std::string_view print_word();
  // The bridge world posted one of the words: the next dialog of that kind comes from the top
  // page's origin.
  void allow_next_dialog();
  void allow_next_print();
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // A message dialog the page asked for; `chosen` gets the index of the chosen button.
  void show_message(const MessageDialog& dialog, std::function<void(std::size_t)> chosen);

 private:
  struct Request {
    std::string title;
    // A page's dialog shows its title above the page's text too: a window manager may cut the
    // title bar of a small dialog short, and the user must still see who is asking.
    bool title_heads_text = false;
    std::string message;
    GtkMessageType type = GTK_MESSAGE_INFO;
    // Labels in the order shown; responses are their indices.
    std::vector<std::string> buttons;
    std::size_t default_index = 0;
    // What closing the dialog without a choice answers.
    std::size_t dismiss_index = 0;
    // A text field, for prompt, with its starting text.
    std::optional<std::string> entry;
    // The page's print request (held), which the print dialog stands for.
    WebKitPrintOperation* print = nullptr;
    // The chosen button and, for a prompt, the text (none when dismissed).
    std::function<void(std::size_t, std::optional<std::string>)> answer;
  };

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_window_shown(GtkWidget*, gpointer self);
  static void on_window_hidden(GtkWidget*, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  // The user chose to print in `dialog`: the page is printed with the settings chosen there.
  static void print_chosen(GtkWidget* dialog, WebKitPrintOperation* operation);
  static void on_dialog_destroyed(GtkWidget* widget, gpointer self);
  static gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer self);

  // Words that the top page's origin sent for dialogs of one kind and that no dialog took yet.
  struct Allowances {
    unsigned count = 0;
    // When the last word came (monotonic microseconds).
    gint64 at = 0;
  };
  // Whether the engine's dialog asked now is one that the top page's origin announced within
  // `lifetime_us`.
  bool take_allowance(Allowances& allowances, gint64 lifetime_us, const char* what);
  // The origin that the dialogs name.
  std::string dialog_title() const;
  GtkWidget* build_dialog(const Request& request);
  GtkWidget* build_print_dialog(const Request& request);
  void enqueue(Request request);
  static void dismiss_later(Request request);
  void show_next();
  // Closes the open dialog with `index` chosen.
  void finish(std::size_t index, std::optional<std::string> text, bool stop);
  void dismiss_waiting();

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string title_;
  std::deque<Request> waiting_;
  std::optional<Request> open_request_;
  GtkWidget* open_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* stop_ = nullptr;
  // The user stopped the dialogs of the document shown now.
  bool stopped_ = false;
  // Dialogs in a row so far, and when the last one closed (monotonic microseconds).
  unsigned run_ = 0;
  gint64 last_closed_ = 0;
  // Dialogs and prints that the top page's origin announced and has not asked for yet.
  Allowances dialogs_allowed_;
  Allowances prints_allowed_;
  // A refusal of this document has been logged.
  bool refusal_logged_ = false;
};

}  // namespace parvell::platform::gtk
