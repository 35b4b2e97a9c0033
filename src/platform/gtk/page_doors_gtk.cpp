// Binds the web view's downloads, new-window requests and context menu (WebKitGTK's
// download-started, decide-destination, decide-policy and context-menu) to the program's
// decisions.
#include "platform/gtk/page_doors_gtk.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/i18n.h"
#include "logging/log.h"

namespace parvell::platform::gtk {
namespace {

constexpr const char* kDoorsKey = "parvell-page-doors";

// What the context menu never offers: every item that opens a window or downloads.
constexpr std::array kWindowAndDownloadActions = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

// A download the user gave a place: the engine writes into a fresh file beside it, which
// replaces the chosen file only once the whole download is there. A failed or cancelled download
// therefore never touches a file that was already at that place.
struct SaveJob {
  std::string destination;
  std::string partial;
  bool failed = false;
};

void on_save_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  job->failed = true;
  logging::info(logging::kAppTarget, "download to " + job->destination + " failed: " +
                                         std::string(error ? error->message : "unknown error"));
}

void on_save_finished(WebKitDownload* download, gpointer data) {
  auto* job = static_cast<SaveJob*>(data);
  g_signal_handlers_disconnect_by_data(download, job);
  if (job->failed) {
    (void)g_unlink(job->partial.c_str());
  } else if (std::rename(job->partial.c_str(), job->destination.c_str()) != 0) {
    logging::warn(logging::kAppTarget,
                  "cannot put the download at " + job->destination + ": " + std::strerror(errno));
    (void)g_unlink(job->partial.c_str());
  } else {
    logging::info(logging::kAppTarget, "download saved to " + job->destination);
  }
  delete job;
  g_object_unref(download);
}

// The user's answer to the save chooser.
void on_place_chosen(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  std::string destination;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      destination = name;
      g_free(name);
    }
  }
  g_object_unref(chooser);
  if (destination.empty()) {
    webkit_download_cancel(download);
    g_object_unref(download);
    return;
  }
  gchar* folder = g_path_get_dirname(destination.c_str());
  gchar* partial_template = g_build_filename(folder, ".parvell-download-XXXXXX", nullptr);
  g_free(folder);
  int fd = g_mkstemp(partial_template);
  if (fd < 0) {
    logging::warn(logging::kAppTarget,
                  "cannot save the download beside " + destination + ": " + std::strerror(errno));
    g_free(partial_template);
    webkit_download_cancel(download);
    g_object_unref(download);
    return;
  }
  ::close(fd);
  auto* job = new SaveJob{destination, partial_template, false};
  g_free(partial_template);
  gchar* uri = g_filename_to_uri(job->partial.c_str(), nullptr, nullptr);
  // The fresh file is the program's own: the engine may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  g_signal_connect(download, "failed", G_CALLBACK(&on_save_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(&on_save_finished), job);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

// An allowed download asks the user where it goes; nothing is written until the answer.
// `rule` is the WebViewSetup's download_name.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer rule_ptr) {
  const auto* rule = static_cast<const std::function<std::string(std::string_view)>*>(rule_ptr);
  const std::string_view offered = suggested ? suggested : "";
  std::string name = rule != nullptr && *rule ? (*rule)(offered) : std::string(offered);
  GtkWindow* parent = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(tr("Save File").c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  tr("_Save").c_str(), tr("_Cancel").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  g_signal_connect(chooser, "response", G_CALLBACK(&on_place_chosen), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// A refused download that the engine still asks about goes nowhere.
gboolean on_refused_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

}  // namespace

PageDoors::PageDoors(WebKitWebView* view, WebView& webview, const WebViewSetup& setup)
    : view_(view), webview_(webview), setup_(setup) {
  g_object_set_data(G_OBJECT(view_), kDoorsKey, this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageDoors::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&PageDoors::on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(&PageDoors::on_create), this);
}

PageDoors::~PageDoors() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (g_object_get_data(G_OBJECT(view_), kDoorsKey) == this) {
    g_object_set_data(G_OBJECT(view_), kDoorsKey, nullptr);
  }
}

PageRequest PageDoors::request_of(WebKitNavigationAction* action, PageRequest::Kind kind) const {
  PageRequest request;
  request.kind = kind;
  WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
  if (const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr) {
    request.url = uri;
  }
  if (const char* page = webkit_web_view_get_uri(view_)) request.page_url = page;
  // The referrer that the engine itself sets on the request: a page cannot make it up.
  SoupMessageHeaders* headers =
      uri_request ? webkit_uri_request_get_http_headers(uri_request) : nullptr;
  if (const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr) {
    request.referrer = referrer;
  }
  request.user_gesture = webkit_navigation_action_is_user_gesture(action);
  request.link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return request;
}

gboolean PageDoors::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<PageDoors*>(self_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (!self->setup_.decide_request) return FALSE;
    PageRequest request = self->request_of(action, PageRequest::Kind::Navigation);
    switch (self->setup_.decide_request(request)) {
      case RequestAnswer::Go:
        return FALSE;
      case RequestAnswer::OpenOutside:
        webkit_policy_decision_ignore(decision);
        if (self->setup_.open_outside) self->setup_.open_outside(self->webview_, request.url);
        return TRUE;
      case RequestAnswer::Drop:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A new window asked for by a link's target: decided as window.open is.
  webkit_policy_decision_ignore(decision);
  self->new_window(action);
  return TRUE;
}

GtkWidget* PageDoors::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  static_cast<PageDoors*>(self_ptr)->new_window(action);
  return nullptr;
}

void PageDoors::new_window(WebKitNavigationAction* action) {
  // Never a window of the program's: a view of its own would be a second page with the bridge,
  // and one related to this view would share its message handler. What the program sends
  // outside goes there; anything else is dropped.
  PageRequest request = request_of(action, PageRequest::Kind::NewWindow);
  if (setup_.decide_request && setup_.open_outside &&
      setup_.decide_request(request) == RequestAnswer::OpenOutside) {
    setup_.open_outside(webview_, request.url);
    return;
  }
  // Without a user gesture the engine refuses window.open itself, so these are rare.
  logging::info(logging::kAppTarget, "new window dropped: " + printable_address(request.url));
}

void remove_window_and_download_items(WebKitContextMenu* menu) {
  GList* doomed = nullptr;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    auto action = webkit_context_menu_item_get_stock_action(entry);
    for (auto blocked : kWindowAndDownloadActions) {
      if (action == blocked) doomed = g_list_prepend(doomed, entry);
    }
  }
  for (GList* item = doomed; item != nullptr; item = item->next) {
    webkit_context_menu_remove(menu, static_cast<WebKitContextMenuItem*>(item->data));
  }
  g_list_free(doomed);
}

gboolean PageDoors::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
  remove_window_and_download_items(menu);
  return FALSE;
}

void PageDoors::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* doors =
      view ? static_cast<PageDoors*>(g_object_get_data(G_OBJECT(view), kDoorsKey)) : nullptr;
  if (doors != nullptr) {
    doors->take_download(download);
    return;
  }
  logging::info(logging::kAppTarget, "download refused: it belongs to no window");
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_refused_destination), nullptr);
  webkit_download_cancel(download);
}

void PageDoors::take_download(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  DownloadRequest asked;
  if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) asked.url = uri;
  if (const char* page = webkit_web_view_get_uri(view_)) asked.page_url = page;
  if (setup_.decide_download && setup_.decide_download(asked)) {
    // The download may outlive the window: it keeps a copy of the name rule.
    auto* rule = new std::function<std::string(std::string_view)>(setup_.download_name);
    g_signal_connect_data(
        download, "decide-destination", G_CALLBACK(&on_decide_destination), rule,
        [](gpointer data, GClosure*) {
          delete static_cast<std::function<std::string(std::string_view)>*>(data);
        },
        GConnectFlags(0));
    return;
  }
  if (!setup_.decide_download) {
    logging::info(logging::kAppTarget, "download refused: " + printable_address(asked.url));
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_refused_destination), nullptr);
  webkit_download_cancel(download);
}

}  // namespace parvell::platform::gtk
