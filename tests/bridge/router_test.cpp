/*
 * Sends text messages through a Router and checks what is answered and whether the command ran. A
 * message is two lines of JSON: an envelope with the key, document token and address, then the
 * call with the command's name and arguments. A call has to pass the envelope checks and the
 * admission check before its handler runs. The handlers here answer at once, so each test can read
 * the reply as soon as route() returns.
 */
#include "bridge/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace parvell::bridge {
namespace {

constexpr const char* kKey = "k3y";

// Takes the inside of the call's JSON object, without braces: "cmd":"version" becomes the second
// line {"cmd":"version"}. The key in the envelope has to equal kKey.
std::string message(const std::string& fields) {
  return std::string(R"({"key":"k3y","doc":"d0c","url":"https://app.example.test/"})") + "\n{" +
         fields + "}";
}

// Routes one message and answers what the page would receive, with the call as the command saw
// it (when one ran).
struct Routed {
  std::optional<Reply> reply;
  std::optional<Invocation> seen;
};

// The reply callback writes to a local by reference, so the answer must come before handle()
// returns. Only the reply is filled in here; the call is recorded by the handler from
// admitting_router, in the Routed given to it.
Routed route(const Router& router, const std::string& text, Invocation context = {}) {
  Routed out;
  router.handle(text, std::move(context), [&](Reply reply) { out.reply = std::move(reply); });
  return out;
}

// Admits every call, so a refusal from this router comes from the checks on the message itself.
// The handler keeps the bare pointer: the Routed must outlive the router.
Router admitting_router(Routed* seen_by_command) {
  Router router(kKey);
  router.set_admission([](const Invocation&, bool) -> Status { return {}; });
  router.add("version", [seen_by_command](const Invocation& call, Responder respond) {
    seen_by_command->seen = call;
    respond(Json("1.0.0"));
  });
  return router;
}

TEST(Router, WithoutAnAdmissionCheckEveryCallIsRefused) {
  Router router(kKey);
  bool ran = false;
  router.add("version", [&](const Invocation&, Responder respond) {
    ran = true;
    respond(Json("1.0.0"));
  });
  auto out = route(router, message(R"("cmd":"version")"));
  ASSERT_TRUE(out.reply.has_value());
  ASSERT_FALSE(out.reply->ok());
  EXPECT_EQ(out.reply->error(), "Command version not allowed by ACL");
  // The error alone would not show that the handler was skipped; this does.
  EXPECT_FALSE(ran);
}

TEST(Router, TheCallIsJudgedByTheDocumentThatMadeIt) {
  Routed command;
  Router router = admitting_router(&command);
  Invocation judged;
  // Takes the place of the check that admitting_router set, to record the call as the admission
  // check sees it.
  router.set_admission([&](const Invocation& call, bool) -> Status {
    judged = call;
    return {};
  });
  Invocation context;
  context.window_label = "main";
  context.page_url = "https://shown-now.example.test/";  // not what the message names
  std::string delivered_to;
  context.deliver = [&](const std::string& document, std::uint64_t, Json) {
    delivered_to = document;
  };
  auto out = route(router, message(R"("cmd":"version","args":{})"), context);
  ASSERT_TRUE(out.reply && out.reply->ok());
  EXPECT_EQ(judged.page_url, "https://app.example.test/");
  EXPECT_EQ(judged.document, "d0c");
  ASSERT_TRUE(command.seen && command.seen->send_to_page);
  // The command passes only an id and a value. The document token was bound to the call by the
  // router, so the message goes to the document that made the call.
  command.seen->send_to_page(7, Json(1));
  EXPECT_EQ(delivered_to, "d0c");
}

TEST(Router, MessagesWithoutAKeyDocumentOrAddressAreRefused) {
  Routed command;
  Router router = admitting_router(&command);
  // Each case spoils one thing. A token with a quote in it or an empty one counts as missing, and
  // so does an address that is not a string.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"key":"wrong","doc":"d","url":"u"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid invoke key"},
      {R"({"doc":"d","url":"u"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing invoke key"},
      {R"({"key":"k3y","url":"u"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing document token"},
      {R"({"key":"k3y","doc":"a\"b","url":"u"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing document token"},
      {R"({"key":"k3y","doc":"","url":"u"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing document token"},
      {R"({"key":"k3y","doc":"d"})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing document address"},
      {R"({"key":"k3y","doc":"d","url":5})"
       "\n"
       R"({"cmd":"version"})",
       "invalid message: missing document address"},
      // The page's call cannot stand in for the envelope.
      {R"({"cmd":"version","key":"k3y","doc":"d","url":"u"})", "invalid message: missing envelope"},
      {R"({"key":"k3y","doc":"d","url":"u"})"
       "\n"
       R"({"cmd":"version"},"x")",
       "invalid message: [json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = route(router, c.text);
    ASSERT_TRUE(out.reply.has_value());
    ASSERT_FALSE(out.reply->ok());
    // Only the start is compared, since the JSON parser adds its own details after the prefix.
    EXPECT_EQ(out.reply->error().substr(0, std::string_view(c.error).size()), c.error);
  }
  EXPECT_FALSE(command.seen.has_value());
  // A token of 65 characters is refused too; the wording of that error is left open.
  auto too_long = std::string(R"({"key":"k3y","doc":")") + std::string(65, 'a') +
                  R"(","url":"u"})"
                  "\n"
                  R"({"cmd":"version"})";
  EXPECT_FALSE(route(router, too_long).reply->ok());
}

}  // namespace
}  // namespace parvell::bridge
