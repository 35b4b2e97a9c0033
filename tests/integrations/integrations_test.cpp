/*
 * Exercises the step between the JSON arguments of commands and the native notifications, openers
 * and dialogs. Readers turn arguments into requests or refuse them with a text; other functions
 * turn those requests, or the user's choice, into content, events and answers. The notification
 * tests chain these calls: action types are read and stored by id, a request is read, and both are
 * joined into the content to show. The opener tests judge a target against a scope of allow and
 * deny entries. Every test keeps its data in local variables, so the order in which they run does
 * not matter.
 */
#include <gtest/gtest.h>

#include "integrations/dialog.h"
#include "integrations/notification.h"
#include "integrations/opener.h"

namespace parvell::integrations {
namespace {

using Json = nlohmann::json;

// A known key with a wrong type refuses the whole command, while the numeric tag, the free-form
// data and a null schedule pass. The id must fit a signed 32-bit integer: 2147483647 is accepted,
// and 2147483648 and -2147483649 are each one step outside the range.
TEST(NotificationRequest, KeysOfTheWrongTypeRefuseTheCommandOthersPass) {
  struct Case {
    Json options;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{{"title", "t"}, {"tag", 5}, {"data", {{"x", 1}}}}, nullptr},
      {{{"id", 2147483647}, {"silent", true}, {"inboxLines", {"a"}}, {"schedule", nullptr}},
       nullptr},
      {{{"title", 5}}, "invalid type: integer `5`, expected a string for `title`"},
      {{{"id", 2147483648LL}}, "expected i32 for `id`"},
      {{{"id", -2147483649LL}}, "expected i32 for `id`"},
      {{{"inboxLines", {"a", 1}}}, "expected a sequence of strings for `inboxLines`"},
      {{{"silent", "yes"}}, "expected a boolean for `silent`"},
      {{{"extra", {1}}}, "expected a map for `extra`"},
  };
  for (const auto& c : cases) {
    auto read = read_notification_request({{"options", c.options}}, "notify");
    if (c.error == nullptr) {
      EXPECT_TRUE(read.ok()) << c.options.dump() << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.options.dump();
      // The detail may stand anywhere in the text, but the prefix naming the argument and the
      // command must open it: rfind with position 0 can match at the start alone.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      EXPECT_EQ(read.error().rfind("invalid args `options` for command `notify`: ", 0), 0u);
    }
  }
  // The options must be present and must be a map; a bare string in their place is refused as
  // well.
  EXPECT_FALSE(read_notification_request(Json::object(), "notify").ok());
  EXPECT_FALSE(read_notification_request({{"options", "title"}}, "notify").ok());
}

// Unlike title or id, these two keys do not refuse the command when their type is wrong. The tag 5
// and the text "yes" read as if absent, and an empty tag counts as no tag.
TEST(NotificationRequest, TheStandardTagAndRequireInteractionAreReadOnlyWithTheirOwnTypes) {
  struct Case {
    Json options;
    std::optional<std::string> tag;
    bool persistent;
  };
  const Case cases[] = {
      {{{"tag", "site-4"}, {"requireInteraction", true}}, "site-4", true},
      {{{"tag", ""}, {"requireInteraction", false}}, std::nullopt, false},
      {{{"tag", 5}, {"requireInteraction", "yes"}}, std::nullopt, false},
      {Json::object(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto read = read_notification_request({{"options", c.options}}, "notify");
    ASSERT_TRUE(read.ok()) << c.options.dump() << ": " << read.error();
    EXPECT_EQ(read->tag, c.tag) << c.options.dump();
    EXPECT_EQ(notification_content(*read, {}, "P").persistent, c.persistent) << c.options.dump();
  }
}

// Follows requests through notification_content with one registered action type: an empty request,
// a full one, one naming an unknown type, a silent one, and texts around the length limits.
TEST(NotificationContent, DefaultsSoundsAndTheRegisteredActions) {
  std::map<std::string, ActionType> types;
  // The additional pair of braces around the type, and around the action, makes a JSON array with
  // one object in it; without it the value would be the object itself.
  auto registered = read_action_types(
      {{"types",
        {{{"id", "alert"},
          {"actions", {{{"id", "ack"}, {"title", "Acknowledge"}, {"destructive", true}}}}}}}},
      "register_action_types");
  ASSERT_TRUE(registered.ok()) << registered.error();
  // Keyed by id, because a request names its action type through actionTypeId. A second type with
  // the same id would replace the first.
  for (auto& type : *registered) types[type.id] = type;

  auto plain = read_notification_request({{"options", Json::object()}}, "notify");
  auto content = notification_content(*plain, types, "Parvell");
  // A request without a title takes the name passed as the last argument.
  EXPECT_EQ(content.title, "Parvell");
  EXPECT_EQ(content.body, "");
  EXPECT_FALSE(content.sound.has_value());
  EXPECT_TRUE(content.actions.empty());

  auto full = read_notification_request({{"options",
                                          {{"title", "T"},
                                           {"body", "B"},
                                           {"sound", "NSUserNotificationDefaultSoundName"},
                                           {"actionTypeId", "alert"}}}},
                                        "notify");
  content = notification_content(*full, types, "Parvell");
  // The macOS name for the default sound is translated into a sound name of the Linux desktop.
  EXPECT_EQ(content.sound, std::optional<std::string>("message-new-instant"));
  ASSERT_EQ(content.actions.size(), 1u);
  // An action reaches the content as its id and title; the destructive mark from the registration
  // has no place in the pair.
  EXPECT_EQ(content.actions[0], std::make_pair(std::string("ack"), std::string("Acknowledge")));

  // An unregistered action type is no error: the notification is shown without buttons. An empty
  // sound name counts as no sound.
  auto unknown =
      read_notification_request({{"options", {{"actionTypeId", "nope"}, {"sound", ""}}}}, "notify");
  content = notification_content(*unknown, types, "Parvell");
  EXPECT_TRUE(content.actions.empty());
  EXPECT_FALSE(content.sound.has_value());

  // A silent one plays no sound, not even the one it names.
  auto silent =
      read_notification_request({{"options", {{"sound", "bell"}, {"silent", true}}}}, "notify");
  content = notification_content(*silent, types, "Parvell");
  EXPECT_TRUE(content.silent);
  EXPECT_FALSE(content.sound.has_value());

  // Over-long texts are cut to 256 and 4,096 characters, with an ellipsis, without splitting a
  // character.
  std::string title(255, 'a');
  // Two two-byte characters after 255 letters: 257 characters in 259 bytes. The limit counts
  // characters, so this is one too many, and the cut keeps 255 and adds the ellipsis as the 256th.
  title += "\xC3\xA9\xC3\xA9";
  std::string body(5000, 'b');
  auto long_texts =
      read_notification_request({{"options", {{"title", title}, {"body", body}}}}, "notify");
  content = notification_content(*long_texts, types, "P");
  EXPECT_EQ(content.title, std::string(255, 'a') + "\xE2\x80\xA6");
  // 4,095 letters and the ellipsis make exactly 4,096 characters, so the ellipsis counts towards
  // the limit.
  EXPECT_EQ(content.body, std::string(4095, 'b') + "\xE2\x80\xA6");
  title.resize(257);  // 255 + one two-byte character: 256 characters, kept whole
  auto fits = read_notification_request({{"options", {{"title", title}}}}, "notify");
  EXPECT_EQ(notification_content(*fits, types, "P").title, title);
}

// The 4 MiB member is dropped alone: the small members stay, including the tag that is added after
// it. Running out of room for one member must not lose the others.
TEST(NotificationEcho, SmallRequestsAreKeptWholeLargeOnesLoseTheirLargeMembers) {
  Json small = {{"title", "t"}, {"id", 3}, {"data", {{"site", 2}}}};
  EXPECT_EQ(echo_of(small), small);
  Json large = small;
  large["extra"] = {{"blob", std::string(4 * 1024 * 1024, 'x')}};
  large["tag"] = "camera-3";
  Json kept = echo_of(large);
  EXPECT_EQ(kept, Json({{"title", "t"}, {"id", 3}, {"data", {{"site", 2}}}, {"tag", "camera-3"}}));
  // Many small members: kept only up to the whole budget.
  Json wide = Json::object();
  // Each member takes at most 21 bytes, yet together they come to about 83 kB, so a limit on
  // single members would not be enough. The size is measured on the dumped text, with its braces
  // and commas.
  for (int i = 0; i < 4000; ++i) wide["k" + std::to_string(i)] = std::string(10, 'v');
  EXPECT_LE(echo_of(wide).dump().size(), kMaxEchoBytes);
}

// In order: not a list, a type without an id, a type without actions, an action without a title,
// and an action called "default". That last id is taken, since action_performed turns it into a
// tap on the body.
TEST(NotificationActions, MalformedTypesAreRefused) {
  for (const Json& types :
       {Json("x"), Json{{{"actions", Json::array()}}}, Json{{{"id", "a"}}},
        Json{{{"id", "a"}, {"actions", {{{"id", "b"}}}}}},
        Json{{{"id", "a"}, {"actions", {{{"id", "default"}, {"title", "x"}}}}}}}) {
    EXPECT_FALSE(read_action_types({{"types", types}}, "register_action_types").ok())
        << types.dump();
  }
}

// The id "default" becomes "tap", other ids such as "ack" pass through unchanged, and the request
// comes back whole under notification.
TEST(NotificationActions, TheEventCarriesTapForTheBodyAndTheRequestAsSent) {
  Json request = {{"id", 3}, {"title", "T"}, {"tag", "kept"}};
  EXPECT_EQ(action_performed("default", request),
            (Json{{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", request}}));
  EXPECT_EQ(action_performed("ack", request)["actionId"], "ack");
}

TEST(OpenerScope, UrlsAndPathsAgainstAllowAndDenyEntries) {
  config::ScopeValues scope;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    scope.allow.push_back({{"url", url}});
  scope.allow.push_back({{"url", "https://mail.example/*"}, {"app", "thunderbird"}});
  scope.allow.push_back({{"path", "/srv/exports/*"}});
  scope.allow.push_back({{"path", "/srv/any-app/*"}, {"app", true}});
  scope.deny.push_back({{"url", "https://blocked.example/*"}});
  scope.deny.push_back({{"path", "/srv/exports/secret*"}});

  // Some rows turn on the form of the value: an upper-case scheme still matches, while a path that
  // climbs out through ".." and a relative path are refused although /srv/exports is allowed.
  struct Case {
    OpenTarget target;
    const char* value;
    std::optional<std::string> program;
    bool allowed;
  };
  const Case cases[] = {
      {OpenTarget::Url, "https://parvell.net/a", std::nullopt, true},
      {OpenTarget::Url, "HTTPS://parvell.net/a", std::nullopt, true},
      {OpenTarget::Url, "mailto:ops@example.com", std::nullopt, true},
      {OpenTarget::Url, "file:///etc/passwd", std::nullopt, false},
      {OpenTarget::Url, "javascript:alert(1)", std::nullopt, false},
      {OpenTarget::Url, "https://blocked.example/x", std::nullopt, false},
      {OpenTarget::Url, "https://parvell.net/a", "firefox", false},
      {OpenTarget::Url, "https://mail.example/inbox", "thunderbird", true},
      {OpenTarget::Url, "https://mail.example/inbox", "evolution", false},
      {OpenTarget::Path, "/srv/exports/report.pdf", std::nullopt, true},
      {OpenTarget::Path, "/srv/exports/../../etc/passwd", std::nullopt, false},
      {OpenTarget::Path, "/srv/exports/secret.txt", std::nullopt, false},
      {OpenTarget::Path, "srv/exports/report.pdf", std::nullopt, false},
      {OpenTarget::Path, "/srv/any-app/x", "gimp", true},
  };
  for (const auto& c : cases) {
    Status status = check_open_scope(&scope, c.target, c.value, c.program);
    EXPECT_EQ(status.ok(), c.allowed) << c.value << " " << c.program.value_or("");
    if (!status.ok()) {
      // A denied target and one that no entry allows give the same text, so the caller does not
      // learn which rule applied.
      EXPECT_EQ(status.error(), not_allowed_text(c.target, c.value, c.program));
    }
  }
  // Without a scope even an ordinary https address is refused.
  EXPECT_EQ(check_open_scope(nullptr, OpenTarget::Url, "https://a/", std::nullopt).error(),
            "Not allowed to open url https://a/");
  EXPECT_EQ(not_allowed_text(OpenTarget::Path, "/x", "gimp"),
            "Not allowed to open path /x with gimp");
  EXPECT_EQ(unknown_program_text("nope"), "unknown program nope");
}

// A trailing slash does not count as a level of its own, so /home/u/dir/ gives /home/u. The root
// and a bare file name have no parent and return an error, not an empty path.
TEST(OpenerScope, ParentFolders) {
  EXPECT_EQ(*parent_folder("/home/u/file.txt"), "/home/u");
  EXPECT_EQ(*parent_folder("/home/u/dir/"), "/home/u");
  EXPECT_EQ(parent_folder("/").error(), "Path doesn't have a parent: /");
  EXPECT_EQ(parent_folder("file.txt").error(), "Path doesn't have a parent: file.txt");
}

// Labels and answers run in parallel: the position of the pressed button picks the answer. In each
// set dismissal maps to the last button, so closing a YesNoCancel dialog gives index 2, "Cancel".
// A null value stands for a single "Ok".
TEST(DialogButtons, EveryButtonSetWithItsAnswersAndDismissal) {
  struct Case {
    Json buttons;
    std::vector<std::string> labels;
    std::size_t dismiss;
  };
  const Case cases[] = {
      {nullptr, {"Ok"}, 0},
      {"Ok", {"Ok"}, 0},
      {"OkCancel", {"Ok", "Cancel"}, 1},
      {"YesNo", {"Yes", "No"}, 1},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, 2},
      {{{"OkCustom", "Got it"}}, {"Got it"}, 0},
      {{{"OkCancelCustom", {"Ack", "Later"}}}, {"Ack", "Later"}, 1},
      {{{"YesNoCancelCustom", {"A", "B", "C"}}}, {"A", "B", "C"}, 2},
  };
  for (const auto& c : cases) {
    auto read = read_message_buttons({{"buttons", c.buttons}}, "message");
    ASSERT_TRUE(read.ok()) << c.buttons.dump() << read.error();
    EXPECT_EQ(read->labels, c.labels);
    EXPECT_EQ(read->answers, c.labels);
    EXPECT_EQ(read->dismiss_index, c.dismiss);
  }
  // An unknown name, a number, too few labels for the set, a label that is not a string, and an
  // unknown custom set are all refused; none falls back to "Ok".
  for (const Json& bad : {Json("Maybe"), Json(3), Json{{"OkCancelCustom", {"only one"}}},
                          Json{{"OkCustom", {1}}}, Json{{"Other", "x"}}}) {
    EXPECT_FALSE(read_message_buttons({{"buttons", bad}}, "message").ok()) << bad.dump();
  }
  EXPECT_EQ(message_kind("warning"), platform::MessageKind::Warning);
  EXPECT_EQ(message_kind("error"), platform::MessageKind::Error);
  // A question has no kind of its own here and is shown as information.
  EXPECT_EQ(message_kind("question"), platform::MessageKind::Info);
}

// The shape of the answer follows the dialog that was read: a list of paths when multiple is set,
// a single string otherwise, and null when nothing was chosen.
TEST(FileDialogs, OptionsAndAnswers) {
  auto open =
      read_file_dialog({{"options",
                         {{"title", "Pick"},
                          {"defaultPath", "/tmp"},
                          {"multiple", true},
                          {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}}},
                       "open", platform::FileDialog::Mode::Open);
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->title, "Pick");
  EXPECT_TRUE(open->multiple);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(file_dialog_answer(*open, std::vector<std::string>{"/a", "/b"}), Json({"/a", "/b"}));
  EXPECT_EQ(file_dialog_answer(*open, std::nullopt), Json(nullptr));

  auto save = read_file_dialog({{"options", {{"multiple", true}}}}, "save",
                               platform::FileDialog::Mode::Save);
  ASSERT_TRUE(save.ok());
  // A save dialog drops the multiple option without an error, so its answer is one path and not a
  // list.
  EXPECT_FALSE(save->multiple);
  EXPECT_EQ(file_dialog_answer(*save, std::vector<std::string>{"/a"}), Json("/a"));

  // A filter needs its extensions, and multiple must be a boolean; "yes" is refused and not read
  // as false.
  EXPECT_FALSE(read_file_dialog({{"options", {{"filters", {{{"name", "x"}}}}}}}, "open",
                                platform::FileDialog::Mode::Open)
                   .ok());
  EXPECT_FALSE(read_file_dialog({{"options", {{"multiple", "yes"}}}}, "open",
                                platform::FileDialog::Mode::Open)
                   .ok());
}

}  // namespace
}  // namespace parvell::integrations
