#include <gtest/gtest.h>

#include <thread>

#include "bridge/menu_model.h"
#include "bridge/resource_table.h"

namespace parvell::bridge {
namespace {

struct Image {
  int pixels = 0;
};
struct Menu {
  int items = 0;
};

TEST(ResourceTable, TypedLookupAndClose) {
  ResourceTable table;
  ResourceId image = table.add(std::make_shared<Image>(Image{3}));
  ResourceId menu = table.add(std::make_shared<Menu>(Menu{2}));
  EXPECT_NE(image, menu);
  EXPECT_GE(image, 1u);

  auto found = table.get<Image>(image);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->pixels, 3);
  // A resource of another kind is not handed out under a guessed type.
  auto wrong = table.get<Image>(menu);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "The resource id " + std::to_string(menu) + " is invalid.");

  ASSERT_TRUE(table.close(image).ok());
  EXPECT_EQ(table.get<Image>(image).error(),
            "The resource id " + std::to_string(image) + " is invalid.");
  auto again = table.close(image);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "The resource id " + std::to_string(image) + " is invalid.");
  // A holder keeps its copy after the close.
  EXPECT_EQ((*found)->pixels, 3);
  // Ids are not reused, so a stale id cannot reach a newer resource.
  ResourceId next = table.add(std::make_shared<Image>());
  EXPECT_NE(next, image);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_FALSE(table.close(999).ok());
}

TEST(ResourceTable, APageHoldsItsBudgetAndLosesEverythingWhenItGoes) {
  ResourceTable table;
  ResourceId own = table.add(std::make_shared<Image>(Image{1}));
  // The count: the page's budget is full, another page's is not.
  std::vector<ResourceId> held;
  for (std::size_t i = 0; i < kMaxResourcesPerPage; ++i) {
    auto id = table.add_for_page(std::make_shared<Image>(Image{2}), "main", 16);
    ASSERT_TRUE(id.ok()) << i;
    held.push_back(*id);
  }
  auto refused = table.add_for_page(std::make_shared<Image>(Image{3}), "main", 16);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("too many resources", 0), 0u);
  EXPECT_TRUE(table.add_for_page(std::make_shared<Menu>(Menu{1}), "other", 16).ok());
  // Closing one makes room for one.
  ASSERT_TRUE(table.close(held.front()).ok());
  EXPECT_TRUE(table.add_for_page(std::make_shared<Image>(Image{4}), "main", 16).ok());

  // The page goes: all of its resources go, the program's own and the other page's stay.
  table.forget_page("main");
  EXPECT_FALSE(table.get<Image>(held.back()).ok());
  EXPECT_TRUE(table.get<Image>(own).ok());
  EXPECT_EQ(table.size(), 2u);

  // The bytes: one large resource fits, the next does not.
  ASSERT_TRUE(
      table.add_for_page(std::make_shared<Image>(Image{5}), "main", kMaxResourceBytesPerPage - 10)
          .ok());
  EXPECT_FALSE(table.add_for_page(std::make_shared<Image>(Image{6}), "main", 11).ok());
  EXPECT_TRUE(table.add_for_page(std::make_shared<Image>(Image{7}), "main", 10).ok());
}

TEST(ResourceTable, IdsStayUniqueAcrossThreads) {
  ResourceTable table;
  std::vector<std::thread> threads;
  std::vector<std::vector<ResourceId>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) ids[t].push_back(table.add(std::make_shared<Image>()));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<ResourceId> all;
  for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(table.size(), 2000u);
}

MenuItem item(std::string id, std::string text) {
  MenuItem out;
  out.id = std::move(id);
  out.text = std::move(text);
  return out;
}

MenuItem separator() {
  MenuItem out;
  out.kind = MenuItem::Kind::Separator;
  return out;
}

std::vector<std::string> ids_of(const MenuModel& menu) {
  std::vector<std::string> ids;
  for (const auto& item : menu.items()) ids.push_back(item.id);
  return ids;
}

TEST(MenuModel, ReadsItems) {
  auto items = menu_items_from_json(Json::parse(R"([{"id": "open", "text": "Open"},
                      {"item": "Separator"},
                      {"text": "Quit", "enabled": false, "accelerator": "Ctrl+Q"}])"),
                                    "new", "items");
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].text, "Open");
  EXPECT_EQ((*items)[1].kind, MenuItem::Kind::Separator);
  EXPECT_FALSE((*items)[2].enabled);
  EXPECT_EQ((*items)[2].accelerator, "Ctrl+Q");

  auto single = menu_items_from_json(Json{{"text", "One"}}, "append", "items");
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->size(), 1u);

  const char* bad[] = {
      R"([{"id": "x"}])",  // no text
      R"([{"text": 5}])",  // text of the wrong type
      R"([{"text": "a", "enabled": "no"}])",
      R"([{"item": "Quit"}])",  // no such predefined item
      R"([{"id": "", "text": "a"}])",
      R"(["Separator"])",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(menu_items_from_json(Json::parse(text), "new", "items").ok()) << text;
  }
  auto error = menu_items_from_json(Json::parse(R"([{"id": "x"}])"), "new", "items");
  EXPECT_EQ(error.error(),
            "invalid args `text` for command `new`: command new missing required key text");
}

TEST(MenuModel, InsertsRemovesAndKeepsIdsUnique) {
  MenuModel menu;
  ASSERT_TRUE(menu.append({item("a", "A"), item("", "B")}).ok());
  ASSERT_TRUE(menu.prepend({item("z", "Z")}).ok());
  ASSERT_TRUE(menu.insert(1, {separator()}).ok());
  auto ids = ids_of(menu);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], "z");
  EXPECT_EQ(ids[2], "a");
  EXPECT_FALSE(ids[1].empty());
  EXPECT_FALSE(ids[3].empty());
  EXPECT_NE(ids[1], ids[3]);

  // A taken id, a repeated id among the new items, and a position past the end change nothing.
  EXPECT_FALSE(menu.append({item("a", "again")}).ok());
  EXPECT_FALSE(menu.append({item("n", "1"), item("n", "2")}).ok());
  EXPECT_FALSE(menu.insert(5, {item("late", "L")}).ok());
  EXPECT_EQ(ids_of(menu), ids);

  // A generated id never collides with one the page chose.
  MenuModel chosen;
  ASSERT_TRUE(chosen.append({item("item-1", "x")}).ok());
  ASSERT_TRUE(chosen.append({item("", "y")}).ok());
  EXPECT_NE(chosen.items()[1].id, "item-1");

  auto removed = menu.remove_at(0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, "z");
  EXPECT_FALSE(menu.remove_at(3));
  EXPECT_TRUE(menu.remove("a"));
  EXPECT_FALSE(menu.remove("a"));
  EXPECT_EQ(menu.items().size(), 2u);
  ASSERT_NE(menu.find(ids[3]), nullptr);
  menu.find(ids[3])->text = "Changed";
  EXPECT_EQ(menu_item_json(*menu.find(ids[3]))["text"], "Changed");
  EXPECT_EQ(menu.find("missing"), nullptr);
}

}  // namespace
}  // namespace parvell::bridge
