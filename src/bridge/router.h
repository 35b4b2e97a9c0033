// The native end of the page bridge: reads a page's message, checks the invoke key, asks the
// access table, and hands the call to the command registered under its name.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"

namespace parvell::bridge {

// A parsed page message, as the page-side bridge sends it from the page's isolated script
// world: the bridge's envelope {"key": "<invoke key>", "doc": "<document token>",
// "url": "<document address>"}, a line feed, and the page's call {"cmd": "<command>",
// "args": {...}}.
struct Message {
  std::string key;
  std::string document;
  std::string url;
  std::string cmd;
  Json args = Json::object();
};

// A document token is 1 to 64 letters, digits, '-' or '_'.
inline constexpr std::size_t kMaxDocumentToken = 64;

// Limits that keep a hostile page from exhausting memory or the stack.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 128;

// Parses a message text. Fails with a readable reason for anything that is not such an object.
Result<Message> parse_message(std::string_view text);

// Answers one call. Any thread, once.
using Responder = std::function<void(Reply)>;

// Runs one admitted call and answers it through the responder, now or later. Main thread.
using Handler = std::function<void(const Invocation& call, Responder respond)>;

// Wraps a command that answers at once.
Handler immediate(std::function<Reply(const Invocation&)> fn);

// Decides whether a call may run: success, or the refusal text for the page.
using AdmissionCheck = std::function<Status(const Invocation& call, bool local_page)>;

// Decides whether a page address is one of the program's own local pages.
using LocalPageTest = std::function<bool(std::string_view url)>;

class Router {
 public:
  explicit Router(std::string invoke_key);

  // Setup, before pages call (main thread). Without an admission check every call is refused.
  void set_admission(AdmissionCheck check) { admission_ = std::move(check); }
  void set_local_page_test(LocalPageTest test) { is_local_ = std::move(test); }
  void add(std::string command, Handler handler);
  bool has(std::string_view command) const;
  // The names of every registered command, in order.
  std::vector<std::string> commands() const;

  // One message from a page (main thread). Every message is answered exactly once. The call is
  // judged by the address and document the message names, which the context receives.
  void handle(std::string_view text, Invocation context, Responder respond) const;
  // The same for a message already parsed (parse_message may run on any thread; a large
  // message is parsed away from the main thread, so that it holds up no other call).
  void handle_parsed(Result<Message> message, Invocation context, Responder respond) const;

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  std::string invoke_key_;
  AdmissionCheck admission_;
  LocalPageTest is_local_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace parvell::bridge
