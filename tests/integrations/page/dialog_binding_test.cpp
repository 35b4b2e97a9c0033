// The dialog facility on the fake desktop: a message dialog opens over the window that asked, and
// the page's call is answered only once the user has chosen.
#include "integrations/page/dialog_binding.h"

#include <gtest/gtest.h>

#include "support/facility_test.h"

namespace parvell::integrations::page {
namespace {

using nlohmann::json;
using test::fakes;

class DialogBindingTest : public test::FacilityTest {
 protected:
  void SetUp() override { build(make_dialog_facility()); }

  // The reply, once the loop has run what the answer queued.
  static std::optional<Result<json>> reply(const test::ReplySlot& slot) {
    fakes().backend->run_pending();
    return *slot;
  }
};

TEST_F(DialogBindingTest, AMessageWaitsForTheUsersChoiceAndAnswersWithItsButton) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> buttons;
    std::size_t dismiss;
    std::size_t chosen;
    std::string answer;
  };
  const Case cases[] = {
      {"no buttons named", {{"message", "Saved"}}, {"Ok"}, 0, 0, "Ok"},
      {"yes", {{"message", "Restart?"}, {"buttons", "YesNo"}}, {"Yes", "No"}, 1, 0, "Yes"},
      {"dismissed",
       {{"message", "Restart?"}, {"buttons", "YesNoCancel"}},
       {"Yes", "No", "Cancel"},
       2,
       2,
       "Cancel"},
      {"labels of the page's own",
       {{"message", "Send the report?"}, {"buttons", {{"OkCancelCustom", {"Send", "Keep"}}}}},
       {"Send", "Keep"},
       1,
       0,
       "Send"},
  };
  test::run_app(*app, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      fakes().message_dialogs.clear();
      auto slot = post("plugin:dialog|message", c.args);
      ASSERT_EQ(fakes().message_dialogs.size(), 1u);
      const auto& request = fakes().message_dialogs[0];
      EXPECT_EQ(request.parent, "main");
      EXPECT_EQ(request.dialog.title, config.display_name());
      EXPECT_EQ(request.dialog.message, c.args["message"]);
      EXPECT_EQ(request.dialog.buttons, c.buttons);
      EXPECT_EQ(request.dialog.dismiss_index, c.dismiss);
      EXPECT_FALSE(reply(slot).has_value()) << "answered before the user chose";

      request.chosen(c.chosen);
      auto answered = reply(slot);
      ASSERT_TRUE(answered.has_value());
      ASSERT_TRUE(answered->ok()) << answered->error();
      EXPECT_EQ(answered->value(), c.answer);
    }
  });
}

TEST_F(DialogBindingTest, WhatIsRefusedOpensNothing) {
  test::run_app(*app, [&] {
    struct Case {
      const char* command;
      json args;
      std::string error;
    };
    const Case cases[] = {
        {"plugin:dialog|message",
         {{"message", 5}},
         "invalid args `message` for command `message`: invalid type: integer `5`, expected a "
         "string"},
        {"plugin:dialog|message",
         {{"message", "x"}, {"buttons", "Maybe"}},
         "invalid args `buttons` for command `message`: unknown buttons `Maybe`"},
        {"plugin:dialog|message",
         {{"title", "no message"}},
         "invalid args `message` for command `message`: command message missing required key "
         "message"},
        // The service's page is granted the message dialog only: no chooser of the user's files.
        {"plugin:dialog|open", json::object(), "Command plugin:dialog|open not allowed by ACL"},
        {"plugin:dialog|save", json::object(), "Command plugin:dialog|save not allowed by ACL"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + (" " + c.args.dump()));
      auto answered = reply(post(c.command, c.args));
      ASSERT_TRUE(answered.has_value());
      ASSERT_FALSE(answered->ok());
      EXPECT_EQ(answered->error(), c.error);
    }
    EXPECT_TRUE(fakes().message_dialogs.empty());
    EXPECT_TRUE(fakes().file_dialogs.empty());
  });
}

}  // namespace
}  // namespace parvell::integrations::page
