/*
 * Turns one page message into one answered call. parse_message splits the text into envelope and
 * call; handle_parsed then compares the key, moves the message's fields into the context, asks the
 * admission check and looks up the handler. Each refusal answers and returns at once, so a handler
 * runs only after all of these steps have passed, and it takes over the responder.
 */
#include "bridge/router.h"

namespace parvell::bridge {
namespace {

// Thrown by the parse callback in parse_object and caught there, so it never reaches a caller.
struct TooDeep {};

bool same_key(std::string_view a, std::string_view b) {
  // Compared in full whatever the content, so the time taken tells nothing about the key.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits gather in `diff`, so a mismatch at any position leaves it nonzero to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool valid_document_token(const std::string& token) {
  if (token.empty() || token.size() > kMaxDocumentToken) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace {

Result<Json> parse_object(std::string_view text) {
  Json json;
  try {
    json = Json::parse(
        text.begin(), text.end(),
        [](int depth, Json::parse_event_t, Json&) {
          // Throwing here ends the parse as soon as the limit is passed, before the rest of a
          // deeply nested text is read.
          if (static_cast<std::size_t>(depth) > kMaxMessageDepth) throw TooDeep{};
          return true;
        },
        /*allow_exceptions=*/true);
  } catch (const TooDeep&) {
    return make_error("invalid message: nested deeper than " + std::to_string(kMaxMessageDepth) +
                      " levels");
  } catch (const Json::exception& e) {
    return make_error(std::string("invalid message: ") + e.what());
  }
  // Valid JSON such as `[1]` or `5` is refused here, so callers can look up fields by name.
  if (!json.is_object()) return make_error("invalid message: expected a JSON object");
  return json;
}

}  // namespace

Result<Message> parse_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return make_error("invalid message: larger than " + std::to_string(kMaxMessageBytes) +
                      " bytes");
  }
  // The envelope is the bridge's own line; the call after it is the page's text, read on its
  // own so that nothing in it can stand for a field of the envelope.
  std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return make_error("invalid message: missing envelope");
  auto parsed_envelope = parse_object(text.substr(0, newline));
  PARVELL_RETURN_IF_ERROR(parsed_envelope);
  const Json& envelope = *parsed_envelope;

  Message message;
  auto key = envelope.find("key");
  if (key == envelope.end() || !key->is_string()) {
    return make_error("invalid message: missing invoke key");
  }
  message.key = key->get<std::string>();
  auto doc = envelope.find("doc");
  // The is_string test has to come first: get_ref throws on a value of another type, and nothing
  // here would catch it.
  if (doc == envelope.end() || !doc->is_string() ||
      !valid_document_token(doc->get_ref<const std::string&>())) {
    return make_error("invalid message: missing document token");
  }
  message.document = doc->get<std::string>();
  auto url = envelope.find("url");
  if (url == envelope.end() || !url->is_string()) {
    return make_error("invalid message: missing document address");
  }
  message.url = url->get<std::string>();

  // Only the first line feed splits the message; later ones belong to the call, where JSON allows
  // them as whitespace between tokens.
  auto parsed_call = parse_object(text.substr(newline + 1));
  PARVELL_RETURN_IF_ERROR(parsed_call);
  Json& json = *parsed_call;
  auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return make_error("invalid message: missing command name");
  }
  message.cmd = cmd->get<std::string>();
  auto args = json.find("args");
  // A missing or null `args` leaves the empty object that Message starts with, so a handler sees
  // an object either way.
  if (args != json.end() && !args->is_null()) {
    if (!args->is_object()) return make_error("invalid message: `args` must be an object");
    message.args = std::move(*args);
  }
  return message;
}

Handler immediate(std::function<Reply(const Invocation&)> fn) {
  // The reply is sent before the handler call returns, on the same thread.
  return [fn = std::move(fn)](const Invocation& call, Responder respond) { respond(fn(call)); };
}

Router::Router(std::string invoke_key) : invoke_key_(std::move(invoke_key)) {}

void Router::add(std::string command, Handler handler) {
  // Adding a name a second time replaces its earlier handler.
  handlers_.insert_or_assign(std::move(command), std::move(handler));
}

bool Router::has(std::string_view command) const {
  return handlers_.find(command) != handlers_.end();
}

std::vector<std::string> Router::commands() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

void Router::handle(std::string_view text, Invocation context, Responder respond) const {
  handle_parsed(parse_message(text), std::move(context), std::move(respond));
}

void Router::handle_parsed(Result<Message> message, Invocation context, Responder respond) const {
  if (!message) {
    respond(Error{message.error()});
    return;
  }
  if (!same_key(message->key, invoke_key_)) {
    respond(make_error("invalid invoke key"));
    return;
  }
  // From here on the context describes the message: whatever the caller had put in these four
  // fields is overwritten.
  context.command = std::move(message->cmd);
  context.args = std::move(message->args);
  context.page_url = std::move(message->url);
  context.document = std::move(message->document);
  if (context.deliver) {
    // The lambda holds its own copies of the deliver function and the document token, so it does
    // not depend on this context object staying alive.
    context.send_to_page = [deliver = context.deliver, document = context.document](
                               std::uint64_t id, Json payload) {
      deliver(document, id, std::move(payload));
    };
  }

  // No table, no admission: a shell without one must not let every page call everything.
  if (!admission_) {
    respond(make_error("Command " + context.command + " not allowed by ACL"));
    return;
  }
  // Without a page test no page counts as local.
  bool local = is_local_ && is_local_(context.page_url);
  Status admitted = admission_(context, local);
  if (!admitted) {
    respond(Error{admitted.error()});
    return;
  }
  // The lookup follows admission, so "not found" is answered only for a call that was admitted.
  auto it = handlers_.find(context.command);
  if (it == handlers_.end()) {
    respond(make_error("Command " + context.command + " not found"));
    return;
  }
  it->second(context, std::move(respond));
}

}  // namespace parvell::bridge
