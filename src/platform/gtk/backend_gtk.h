// The GTK 3 + WebKitGTK backend of the platform layer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/backend.h"
#include "platform/gtk/gtk_compat.h"
#include "platform/gtk/window_gtk.h"

namespace parvell::platform::gtk {

// local_page_url builds addresses with this scheme and context_for registers its handler under it,
// so both must use the same constant.
inline constexpr const char* kLocalScheme = "parvell";

// A GDK monitor in physical pixels.
Monitor to_monitor(GdkMonitor* monitor);

class BackendGtk final : public Backend {
 public:
  explicit BackendGtk(DesktopIdentity identity);
  ~BackendGtk() override;

  // Callable from any thread: the queue is locked, and the functions run in order on the main
  // loop. Work queued by a running function waits for the next drain.
  void dispatch(std::function<void()> fn) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run(std::function<void()> ready) override;
  // Does nothing unless run() has entered the main loop.
  void quit() override;

  void register_local_pages(LocalPageResolver resolver) override;
  std::string local_page_url(std::string_view path) const override;

  // Fails when the label is taken. The first call's setup fixes the storage directories and bounds
  // for all later windows, which share its context.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options, WebViewSetup setup,
                                                WindowListener listener) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::vector<Monitor> available_monitors() const override;
  // Falls back to the display's first monitor when none is marked primary.
  std::optional<Monitor> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  bool reports_window_positions() const override { return reports_window_positions_; }
  RuntimeFacts runtime_facts() const override;
  Status open_uri(const std::string& uri) override;

  // What the desktop shows the program as.
  const DesktopIdentity& identity() const { return identity_; }
  // Called by a window when GTK has destroyed it.
  void forget_window(const std::string& label);

 private:
  static gboolean drain_queue(gpointer self);
  static void serve_local_page(WebKitURISchemeRequest* request, gpointer self);
  WebKitWebContext* context_for(const WebViewSetup& setup);

  const DesktopIdentity identity_;
  std::thread::id main_thread_;
  const bool reports_window_positions_ = display_reports_window_positions();
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // Guarded by queue_mutex_; true while an idle source is pending, so a burst of dispatches adds
  // just one.
  bool drain_scheduled_ = false;

  LocalPageResolver local_pages_;
  // Owned reference, created with the first window and released after windows_ is cleared.
  WebKitWebContext* context_ = nullptr;
  bool sandboxed_ = false;
  std::map<std::string, std::shared_ptr<WindowGtk>, std::less<>> windows_;
  bool running_ = false;
};

}  // namespace parvell::platform::gtk
