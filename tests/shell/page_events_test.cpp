// The pages' events on their own: who an emit reaches, the budgets of a document, the replay to a
// late listener and the listeners that go with their page.
#include "shell/page_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvell::shell {
namespace {

using Json = nlohmann::json;

// One delivery: "<web view>/<document>#<handler> <message>".
class PageEventsTest : public testing::Test {
 protected:
  PageEvents events{[this](const std::string& webview, const std::string& document,
                           std::uint64_t handler, const Json& message) {
    delivered.push_back(webview + "/" + document + "#" + std::to_string(handler) + " " +
                        message.dump());
  }};
  std::vector<std::string> delivered;

  std::uint64_t listen(std::string event, std::string webview, std::string document,
                       std::uint64_t handler, std::string target = "") {
    auto id = events.add_listener_within_budget(
        {0, std::move(event), std::move(webview), std::move(document), std::move(target), handler});
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : 0;
  }
  static std::string message(const std::string& event, std::uint64_t id, const Json& payload) {
    return Json{{"event", event}, {"id", id}, {"payload", payload}}.dump();
  }
};

TEST_F(PageEventsTest, AnEventReachesTheListenersOfItsNameAndOfItsTarget) {
  const auto main_a = listen("alert", "main", "doc-a", 1);
  const auto main_b = listen("alert", "main", "doc-b", 2);
  const auto side = listen("alert", "side", "doc-c", 3);
  // A listener in "side" that asked for the events sent to "main".
  const auto side_for_main = listen("alert", "side", "doc-c", 4, "main");
  listen("other", "main", "doc-a", 5);

  struct Case {
    std::string target;  // "" for an emit to all
    std::vector<std::string> expected;
  };
  const Json payload = {{"level", 2}};
  const std::vector<Case> cases = {
      {"",
       {"main/doc-a#1 " + message("alert", main_a, payload),
        "main/doc-b#2 " + message("alert", main_b, payload),
        "side/doc-c#3 " + message("alert", side, payload),
        "side/doc-c#4 " + message("alert", side_for_main, payload)}},
      {"main",
       {"main/doc-a#1 " + message("alert", main_a, payload),
        "main/doc-b#2 " + message("alert", main_b, payload),
        "side/doc-c#4 " + message("alert", side_for_main, payload)}},
      {"side",
       {"side/doc-c#3 " + message("alert", side, payload),
        "side/doc-c#4 " + message("alert", side_for_main, payload)}},
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    delivered.clear();
    if (c.target.empty()) {
      events.emit("alert", payload);
    } else {
      events.emit_to(c.target, "alert", payload);
    }
    EXPECT_EQ(delivered, c.expected) << "target " << c.target;
  }
}

TEST_F(PageEventsTest, ListenersGoWhenRemovedByTheirEventAndIdOrWithTheirPage) {
  const auto kept = listen("alert", "main", "doc-a", 1);
  const auto removed = listen("alert", "main", "doc-a", 2);
  listen("alert", "side", "doc-b", 3);
  // The id alone is not enough: the event must match too.
  events.remove_listener("other", kept);
  events.remove_listener("alert", removed);
  events.emit_to("main", "alert", 1);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main/doc-a#1 " + message("alert", kept, 1)}));

  // A new document in "main": its listeners are gone, those of "side" stay.
  events.forget_page("main");
  delivered.clear();
  events.emit("alert", 2);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].rfind("side/doc-b#3 ", 0), 0u) << delivered[0];
}

TEST_F(PageEventsTest, ADocumentHoldsABoundedNumberOfListeners) {
  for (std::size_t i = 0; i < kMaxListenersPerDocument; ++i) listen("alert", "main", "doc-a", i);
  auto refused = events.add_listener_within_budget({0, "alert", "main", "doc-a", "", 999});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many event listeners: a page may hold 256");
  // Another document, of the same view or another, has a budget of its own; the program's own
  // listeners for a page count against none.
  EXPECT_TRUE(events.add_listener_within_budget({0, "alert", "main", "doc-b", "", 1}).ok());
  EXPECT_TRUE(events.add_listener_within_budget({0, "alert", "side", "doc-a", "", 1}).ok());
  EXPECT_GT(events.add_listener({0, "alert", "main", "doc-a", "", 1000}), 0u);
  // Once the page is replaced, the view's next document starts anew.
  events.forget_page("main");
  EXPECT_TRUE(events.add_listener_within_budget({0, "alert", "main", "doc-a", "", 1}).ok());
}

TEST_F(PageEventsTest, AnEmitIsBoundedByTheCopiesItsListenersGet) {
  // Half the budget, and the quotes of the JSON string around it.
  const Json half(std::string(kMaxEmitBytes / 2, 'x'));
  EXPECT_TRUE(events.check_emit_budget("alert", "", half).ok()) << "no listener, nothing sent";
  listen("alert", "main", "doc-a", 1);
  EXPECT_TRUE(events.check_emit_budget("alert", "", half).ok());
  listen("alert", "side", "doc-b", 2);
  auto two = events.check_emit_budget("alert", "", half);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error(),
            "the event is too large for its 2 listeners: at most 16777216 bytes may be sent in "
            "one emit");
  // To one window only, one copy is made; another event's listeners do not count.
  EXPECT_TRUE(events.check_emit_budget("alert", "main", half).ok());
  EXPECT_TRUE(events.check_emit_budget("other", "", half).ok());
  EXPECT_TRUE(delivered.empty());
}

TEST_F(PageEventsTest, ALateListenerHearsTheAnnouncedStateOnce) {
  std::optional<Json> waiting;
  int asked = 0;
  events.replay_to_new_listeners("update-ready", [&] {
    ++asked;
    return waiting;
  });
  listen("update-ready", "main", "doc-a", 1);
  EXPECT_TRUE(delivered.empty()) << "nothing announced yet";

  waiting = Json("1.0.1");
  const auto id = listen("update-ready", "main", "doc-b", 2);
  listen("other", "main", "doc-b", 3);
  // The program's own listeners are not replayed to.
  events.add_listener({0, "update-ready", "main", "doc-b", "", 4});
  EXPECT_EQ(delivered,
            (std::vector<std::string>{"main/doc-b#2 " + message("update-ready", id, "1.0.1")}));
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace parvell::shell
