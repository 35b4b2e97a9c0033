// Checks what WebKitGTK's web-process sandbox needs: its helper programs, and user namespaces
// (bubblewrap builds the private root of each web process in one).
#include "platform/linux/web_sandbox.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace parvell::platform {
namespace {

// Where Debian's WebKitGTK looks for its helpers: it was built with these fixed paths.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Whether this process may make a user namespace: asked of a child, which makes one and ends.
bool can_make_user_namespace() {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Status web_sandbox_available() {
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
      off != nullptr && *off != '\0' && std::string(off) != "0") {
    return make_error("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  }
  for (const char* helper : {kBubblewrap, kDbusProxy}) {
    if (::access(helper, X_OK) != 0) {
      return make_error(std::string(helper) +
                        " is missing (install bubblewrap and xdg-dbus-proxy)");
    }
  }
  if (!can_make_user_namespace()) {
    return make_error("the system does not let this user make user namespaces");
  }
  return {};
}

}  // namespace parvell::platform
