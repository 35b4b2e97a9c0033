// The core commands of tray icons, and of the images and menus that pages build for them.
#include <algorithm>

#include "integrations/page_text.h"
#include "platform/tray.h"
#include "shell/core_internal.h"

namespace parvell::shell::core {
namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;

// ---- images ------------------------------------------------------------------------------------

platform::TrayImage tray_image(const bridge::ImageData& image) {
  // The pixels are copied, not moved, because the image stays in the resource table: a page may
  // use one image for several icons, or read it back with "rgba" later.
  return platform::TrayImage{image.width, image.height, image.rgba};
}

// The configured icon is a square of raw pixels, so one constant serves as both width and height.
// The bytes are copied out, and the configuration keeps its own.
platform::TrayImage default_icon(App& app) {
  const auto& icon = app.config().app_icon;
  return platform::TrayImage{config::AppConfig::kAppIconSize, config::AppConfig::kAppIconSize,
                             std::vector<std::uint8_t>(icon.begin(), icon.end())};
}

// The image a resource id names; no id at all means the application's icon.
Result<platform::TrayImage> image_or_default(App& app, CoreState& state,
                                             std::optional<bridge::ResourceId> rid) {
  // The fallback covers a missing id, not a bad one: an id whose lookup fails returns that error,
  // so a page's mistake does not quietly show the program's icon.
  if (!rid) return default_icon(app);
  auto image = state.resources.get<bridge::ImageData>(*rid);
  PARVELL_RETURN_IF_ERROR(image);
  // Two layers come off here: the result, then the shared pointer that it holds.
  return tray_image(**image);
}

// ---- menus -------------------------------------------------------------------------------------

std::vector<platform::MenuEntry> menu_entries(const bridge::MenuModel& model) {
  // The entries come out in the model's order, one for each item. They are a snapshot: a later
  // change to the model reaches a tray when `refresh_trays` builds a new list.
  std::vector<platform::MenuEntry> entries;
  for (const auto& item : model.items()) {
    platform::MenuEntry entry;
    entry.id = item.id;
    // A separator takes its id and kind; its label, enabled flag and accelerator keep the defaults
    // of `MenuEntry`.
    if (item.kind == bridge::MenuItem::Kind::Separator) {
      entry.kind = platform::MenuEntry::Kind::Separator;
    } else {
      entry.label = item.text;
      entry.enabled = item.enabled;
      entry.accelerator = item.accelerator;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Shows a changed menu in every tray icon that uses it. A tray that cannot take it keeps its
// previous menu; tray operations never fail a page call.
void refresh_trays(App& app, CoreState& state, const MenuResource& menu) {
  for (const auto& [id, binding] : state.trays) {
    // Menus are matched by address, not by content, so two menus with equal items stay
    // independent. A tray without a menu holds a null pointer here and is skipped as well.
    if (binding.menu.get() != &menu) continue;
    // The binding gives the id and the application gives the icon, so a binding whose icon is not
    // found is passed over. The whole entry list is sent again, whatever the size of the change.
    if (platform::TrayIcon* tray = app.tray(id)) (void)tray->set_menu(menu_entries(menu.model));
  }
}

// The shared pointer in the result keeps the menu alive until the calling command has finished
// with it.
Result<std::shared_ptr<MenuResource>> menu_of(CoreState& state, const Invocation& call) {
  auto rid = bridge::required_rid(call.args, bare(call), "rid");
  PARVELL_RETURN_IF_ERROR(rid);
  return state.resources.get<MenuResource>(*rid);
}

// Finds the item that the call's "id" names in a menu already looked up. The setters write through
// the returned pointer straight into the model, so use it within the same command and do not keep
// it.
Result<bridge::MenuItem*> item_of(MenuResource& menu, const Invocation& call) {
  auto id = bridge::required_string(call.args, bare(call), "id");
  PARVELL_RETURN_IF_ERROR(id);
  bridge::MenuItem* item = menu.model.find(*id);
  if (!item) return make_error("menu item `" + *id + "` not found");
  return item;
}

Result<std::vector<bridge::MenuItem>> items_arg(const Invocation& call) {
  auto it = call.args.find("items");
  // For the commands that add items, null counts as missing and is an error. "new" reads the same
  // argument itself, because a menu may start without items.
  if (it == call.args.end() || it->is_null()) return bridge::missing_argument(bare(call), "items");
  return bridge::menu_items_from_json(*it, bare(call), "items");
}

// Checks the argument's type, not its range: the number is not compared with the item count here,
// and `insert` and `remove_at` on the model receive it as it came.
Result<std::size_t> position_arg(const Invocation& call) {
  auto position = bridge::required_u64(call.args, bare(call), "position");
  PARVELL_RETURN_IF_ERROR(position);
  return static_cast<std::size_t>(*position);
}

// A command that changes a menu; the trays showing it follow.
using MenuChange = std::function<Reply(MenuResource& menu, const Invocation& call)>;

// Registers a menu command in three steps: find the menu by the call's "rid", run `change` on it,
// then show the result in the trays. A change function therefore edits the model and need not know
// about trays. The handler holds a share of the state, which keeps the state alive as long as the
// handler is registered.
void add_menu_change(App& app, std::shared_ptr<CoreState> state, std::string_view name,
                     MenuChange change) {
  add(app, "menu", name,
      [state, change = std::move(change)](App& a, const Invocation& call) -> Reply {
        auto menu = menu_of(*state, call);
        PARVELL_RETURN_IF_ERROR(menu);
        Reply reply = change(**menu, call);
        // The test is on success or error, not on the JSON inside. A "remove_at" that answers null
        // still counts as success and refreshes the trays, which then get the same entries again.
        // After an error the trays are left as they were.
        if (reply) refresh_trays(a, *state, **menu);
        return reply;
      });
}

using MenuQuery = std::function<Reply(const MenuResource& menu, const Invocation& call)>;

// The counterpart of `add_menu_change` for commands that only read: the query gets a const menu,
// and no tray is refreshed afterwards.
void add_menu_query(App& app, std::shared_ptr<CoreState> state, std::string_view name,
                    MenuQuery query) {
  add(app, "menu", name, [state, query = std::move(query)](App&, const Invocation& call) -> Reply {
    auto menu = menu_of(*state, call);
    PARVELL_RETURN_IF_ERROR(menu);
    return query(**menu, call);
  });
}

// ---- trays -------------------------------------------------------------------------------------

const char* tray_event_kind(platform::TrayEvent::Kind kind) {
  // There is no default case, so a compiler can warn when a new kind is added to the enum and not
  // handled here. The return after the switch covers a value outside the enumerators.
  switch (kind) {
    case platform::TrayEvent::Kind::Click:
      return "Click";
    case platform::TrayEvent::Kind::DoubleClick:
      return "DoubleClick";
    case platform::TrayEvent::Kind::Enter:
      return "Enter";
    case platform::TrayEvent::Kind::Move:
      return "Move";
    case platform::TrayEvent::Kind::Leave:
      return "Leave";
  }
  return "Click";
}

// Built like `tray_event_kind`: the cases cover the known buttons, and the final return gives any
// other value a name that the page already handles.
const char* button_name(platform::MouseButton button) {
  switch (button) {
    case platform::MouseButton::Left:
      return "Left";
    case platform::MouseButton::Right:
      return "Right";
    case platform::MouseButton::Middle:
      return "Middle";
  }
  return "Left";
}

// Every kind of event has the same shape, so an "Enter" or "Move" also carries "button" and
// "buttonState", filled from whatever the event holds. These key names are what the page's handler
// reads.
Json tray_event_json(const platform::TrayEvent& event) {
  return {{"type", tray_event_kind(event.kind)},
          {"id", event.id},
          {"button", button_name(event.button)},
          {"buttonState", event.state == platform::ButtonState::Up ? "Up" : "Down"},
          {"position", {{"x", event.x}, {"y", event.y}}}};
}

// The icon `id` if a page made it. The program's own icons ("main") are refused: a page that
// could change their menu, tooltip or visibility, or remove them, would speak for the program.
Result<platform::TrayIcon*> page_tray(App& app, const CoreState& state, const std::string& id) {
  // Two tables are asked in turn: the application knows every icon, while `state.trays` lists
  // those made by pages. An icon found in the first but not the second is the program's own, and
  // gets a different error from an unknown id.
  platform::TrayIcon* tray = app.tray(id);
  if (!tray) return make_error("tray icon `" + id + "` not found");
  if (!state.trays.contains(id)) {
    return make_error("tray icon `" + id + "` belongs to the program; a page may change only " +
                      "the tray icons it made");
  }
  return tray;
}

using TrayChange = std::function<Reply(App& app, platform::TrayIcon& tray, const Invocation& call)>;

// Registers a tray command that first resolves its icon through `page_tray`, so the ownership
// check is in one place and a change function receives an icon that has passed it. New commands
// that alter an icon belong behind this wrapper.
void add_tray_change(App& app, const std::shared_ptr<CoreState>& state, std::string_view name,
                     TrayChange change) {
  add(app, "tray", name,
      [state, change = std::move(change)](App& a, const Invocation& call) -> Reply {
        // For trays "rid" is a string, the tray's id, and not a number from the resource table. It
        // matches the "rid" that `new_tray` answers with.
        auto id = bridge::required_string(call.args, bare(call), "rid");
        PARVELL_RETURN_IF_ERROR(id);
        auto tray = page_tray(a, *state, *id);
        PARVELL_RETURN_IF_ERROR(tray);
        return change(a, **tray, call);
      });
}

// A tooltip or title from the page, cut to its length.
std::optional<std::string> page_title(std::optional<std::string> text, std::string_view what) {
  // No text stays no text, which is distinct from an empty string, so the tray can tell the two
  // apart.
  if (!text) return text;
  return integrations::cut_page_text(std::move(*text), integrations::kMaxTitleCharacters, what);
}

// Removes the tray icons that the documents of `webview_label` made.
void remove_page_trays(App& app, CoreState& state, std::string_view webview_label) {
  // Erasing invalidates the iterator of the erased entry, so the loop continues from the one that
  // `erase` returns and steps forward itself only when the entry stays.
  for (auto it = state.trays.begin(); it != state.trays.end();) {
    if (it->second.webview_label == webview_label) {
      // The icon goes first because its id is the key of the map entry; after the erase,
      // `it->first` would no longer exist.
      app.remove_tray(it->first);
      it = state.trays.erase(it);
    } else {
      ++it;
    }
  }
}

// The result has two layers: the outer one carries an error for a bad argument, the inner one is
// empty when the page gave no text.
Result<std::optional<std::string>> optional_text_value(const Invocation& call) {
  return bridge::optional_string(call.args, bare(call), "value");
}

// Makes a tray icon in a fixed order: read every option, check the page's limit, settle the id,
// look up image and menu, create the icon, and record it last. A failure at any step returns
// before the icon is recorded, so neither the application nor `state->trays` holds a half-made
// one.
Reply new_tray(App& app, const std::shared_ptr<CoreState>& state, const Invocation& call) {
  std::string_view command = bare(call);
  // Missing or null options become an empty object, so the lookups below need no special case and
  // each setting falls back to its default.
  Json options = Json::object();
  if (auto it = call.args.find("options"); it != call.args.end() && !it->is_null()) {
    // The options are read by key, so an array, string or number is refused here, with an error
    // that names the argument.
    if (!it->is_object()) {
      return make_error(
          bridge::invalid_args("options", command, type_mismatch_reason(*it, "tray options")));
    }
    options = *it;
  }
  auto id = bridge::optional_string(options, command, "id");
  PARVELL_RETURN_IF_ERROR(id);
  auto tooltip = bridge::optional_string(options, command, "tooltip");
  PARVELL_RETURN_IF_ERROR(tooltip);
  auto title = bridge::optional_string(options, command, "title");
  PARVELL_RETURN_IF_ERROR(title);
  auto icon = bridge::optional_rid(options, command, "icon");
  PARVELL_RETURN_IF_ERROR(icon);
  auto menu_rid = bridge::optional_rid(options, command, "menu");
  PARVELL_RETURN_IF_ERROR(menu_rid);
  auto as_template = bridge::optional_bool(options, command, "iconAsTemplate");
  PARVELL_RETURN_IF_ERROR(as_template);
  auto menu_on_left = bridge::optional_bool(options, command, "showMenuOnLeftClick");
  PARVELL_RETURN_IF_ERROR(menu_on_left);
  auto action = bridge::optional_callback_id(options, command, "action");
  PARVELL_RETURN_IF_ERROR(action);

  // Counts the icons of the calling web view alone; those of other web views do not use up its
  // places.
  const auto held = std::count_if(state->trays.begin(), state->trays.end(), [&](const auto& t) {
    return t.second.webview_label == call.webview_label;
  });
  // The check runs before the new icon is added: with a limit of 4, a page holding 3 may make its
  // fourth, and one holding 4 is refused. `count_if` gives a signed number, hence the cast.
  if (static_cast<std::size_t>(held) >= kMaxPageTrays) {
    return make_error("too many tray icons: a page may hold at most " +
                      std::to_string(kMaxPageTrays));
  }

  std::string tray_id;
  if (*id) {
    // An empty id is an error and not a request for a generated one; for that, the page leaves the
    // id out.
    if ((*id)->empty())
      return make_error(bridge::invalid_args("id", command, "a tray id is empty"));
    // Another icon under the same id would silently replace it (the program's own included).
    if (app.tray(**id)) return make_error("a tray icon with the id `" + **id + "` already exists");
    tray_id = **id;
  } else {
    // The counter starts at 1, so the first generated id is "tray-1". If an icon already has that
    // name, say because a page chose it, the loop goes on to "tray-2". The counter does not go
    // back when an icon is removed, so a generated id is not handed out twice.
    do {
      tray_id = "tray-" + std::to_string(state->next_tray++);
    } while (app.tray(tray_id));
  }

  // Image and menu are looked up before anything is created, so a bad resource id cannot leave an
  // icon behind.
  auto image = image_or_default(app, *state, *icon);
  PARVELL_RETURN_IF_ERROR(image);
  std::shared_ptr<MenuResource> menu;
  if (*menu_rid) {
    auto found = state->resources.get<MenuResource>(**menu_rid);
    PARVELL_RETURN_IF_ERROR(found);
    menu = *found;
  }

  platform::TrayIconSpec spec;
  spec.id = tray_id;
  spec.image = std::move(*image);
  // Defaults when the page says nothing: the icon is not a template, and a left click opens the
  // menu.
  spec.icon_as_template = as_template->value_or(false);
  spec.tooltip = page_title(std::move(*tooltip), "tray tooltip");
  spec.title = page_title(std::move(*title), "tray title");
  // The tray gets a copy of the entries. The link to the live menu is the binding stored at the
  // end, which `refresh_trays` searches.
  if (menu) spec.menu = menu_entries(menu->model);
  spec.menu_on_left_click = menu_on_left->value_or(true);

  // The handlers are handed over with the icon, so they hold the state weakly: an icon must not
  // keep the shared state alive, and a click that comes after the state is gone does nothing.
  std::weak_ptr<CoreState> weak_state = state;
  platform::TrayHandlers handlers;
  // The menu is looked up at the time of the click, not captured. If "set_menu" replaces menu A
  // with menu B, the next click goes to B's handler without new handlers being installed.
  handlers.on_menu = [weak_state, tray_id](const std::string& item_id) {
    auto s = weak_state.lock();
    if (!s) return;
    auto binding = s->trays.find(tray_id);
    // There may be no binding, when the icon is not recorded yet or has been removed, and the
    // binding may have no menu, after "set_menu" with null. Either way the click is dropped.
    if (binding == s->trays.end() || !binding->second.menu) return;
    const auto& bound = *binding->second.menu;
    // The click goes out through the menu's own send function, so it reaches the page that built
    // the menu. The payload is the item's id as a JSON string.
    if (bound.handler && bound.send_to_page) bound.send_to_page(*bound.handler, Json(item_id));
  };
  // Without an action `on_event` stays empty. The action is separate from the menu's handler: this
  // one gets mouse events on the icon, the other gets chosen items.
  if (*action && call.send_to_page) {
    auto send = call.send_to_page;
    std::uint64_t channel = **action;
    handlers.on_event = [send, channel](const platform::TrayEvent& event) {
      send(channel, tray_event_json(event));
    };
  }
  // Creation can fail. At this point nothing has been recorded, so the attempt does not count
  // towards the page's limit.
  auto tray = platform::create_tray_icon(std::move(spec), std::move(handlers));
  PARVELL_RETURN_IF_ERROR(tray);
  // The icon has to be in both tables: the application's makes it reachable by id, and
  // `state->trays` marks it as made by a page. Without the second entry `page_tray` would refuse
  // the icon to the page, and it would not be removed with the document.
  app.add_tray(std::move(*tray));
  // The binding shares ownership of the menu, so clicks still find it even if the resource table
  // lets go of its own reference.
  state->trays[tray_id] = TrayBinding{menu, call.webview_label};
  // Both keys hold the same string; the page passes "rid" back in later tray commands.
  return Json{{"id", tray_id}, {"rid", tray_id}};
}

}  // namespace

void register_image_commands(App& app, std::shared_ptr<CoreState> state) {
  add(app, "image", "new", [state](App&, const Invocation& call) -> Reply {
    auto image = bridge::image_from_args(call.args, bare(call));
    PARVELL_RETURN_IF_ERROR(image);
    // The size has to be read before the move in the next statement, which leaves `image` without
    // its pixels. At four bytes a pixel, an image of 32 by 32 counts as 4096 bytes.
    const std::size_t bytes = image->rgba.size();
    // The image is entered under the caller's web view label together with its size in bytes, so
    // the table knows whose it is and how much it holds.
    auto rid = state->resources.add_for_page(std::make_shared<bridge::ImageData>(std::move(*image)),
                                             call.webview_label, bytes);
    PARVELL_RETURN_IF_ERROR(rid);
    return Json(*rid);
  });
  add(app, "image", "rgba", [state](App&, const Invocation& call) -> Reply {
    auto rid = bridge::required_rid(call.args, bare(call), "rid");
    PARVELL_RETURN_IF_ERROR(rid);
    auto image = state->resources.get<bridge::ImageData>(*rid);
    PARVELL_RETURN_IF_ERROR(image);
    // The pixels become a JSON array with one number for each byte. A byte such as 255 takes three
    // characters and a comma, so the reply can be about four times the size of the image.
    return Json((*image)->rgba);
  });
  add(app, "image", "size", [state](App&, const Invocation& call) -> Reply {
    auto rid = bridge::required_rid(call.args, bare(call), "rid");
    PARVELL_RETURN_IF_ERROR(rid);
    auto image = state->resources.get<bridge::ImageData>(*rid);
    PARVELL_RETURN_IF_ERROR(image);
    return Json{{"width", (*image)->width}, {"height", (*image)->height}};
  });
}

void register_menu_commands(App& app, std::shared_ptr<CoreState> state) {
  add(app, "menu", "new", [state](App&, const Invocation& call) -> Reply {
    auto menu = std::make_shared<MenuResource>();
    // Items are optional here: a page may create an empty menu and fill it later with "append".
    if (auto it = call.args.find("items"); it != call.args.end() && !it->is_null()) {
      auto items = bridge::menu_items_from_json(*it, bare(call), "items");
      PARVELL_RETURN_IF_ERROR(items);
      // The menu is not in the resource table yet, so an error here or below simply discards it.
      Status added = menu->model.append(std::move(*items));
      PARVELL_RETURN_IF_ERROR(added);
    }
    auto handler = bridge::optional_callback_id(call.args, bare(call), "handler");
    PARVELL_RETURN_IF_ERROR(handler);
    // May be empty: a menu without a handler still shows, and clicks on its items are dropped in
    // `new_tray`'s `on_menu`.
    menu->handler = *handler;
    // Clicks come long after this call has ended, so the menu keeps its own copy of the function
    // that reaches the calling page.
    menu->send_to_page = call.send_to_page;
    // A menu's size is about that of the items the page described.
    const std::size_t bytes =
        call.args.dump(-1, ' ', false, bridge::Json::error_handler_t::replace).size();
    // The size covers the whole argument object, the handler's number included. The `replace` mode
    // above matters because `dump` otherwise throws on text that is not valid UTF-8.
    auto rid = state->resources.add_for_page(std::move(menu), call.webview_label, bytes);
    PARVELL_RETURN_IF_ERROR(rid);
    return Json(*rid);
  });
  add_menu_change(app, state, "append", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto items = items_arg(call);
    PARVELL_RETURN_IF_ERROR(items);
    return done(menu.model.append(std::move(*items)));
  });
  add_menu_change(app, state, "prepend", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto items = items_arg(call);
    PARVELL_RETURN_IF_ERROR(items);
    return done(menu.model.prepend(std::move(*items)));
  });
  add_menu_change(app, state, "insert", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto items = items_arg(call);
    PARVELL_RETURN_IF_ERROR(items);
    // Both arguments are checked before the model is touched, so a bad position leaves the menu as
    // it was.
    auto position = position_arg(call);
    PARVELL_RETURN_IF_ERROR(position);
    return done(menu.model.insert(*position, std::move(*items)));
  });
  add_menu_change(app, state, "remove_at", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto position = position_arg(call);
    PARVELL_RETURN_IF_ERROR(position);
    auto removed = menu.model.remove_at(*position);
    // Answers with the removed item, so the page learns what was at that position, or with null
    // when the model removed nothing.
    return removed ? bridge::menu_item_json(*removed) : Json(nullptr);
  });
  add_menu_change(app, state, "remove", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto id = bridge::required_string(call.args, bare(call), "id");
    PARVELL_RETURN_IF_ERROR(id);
    // The model's answer goes to the page as it is; an id that names no item is not turned into an
    // error here, unlike in the setters that use `item_of`.
    return Json(menu.model.remove(*id));
  });
  add_menu_change(app, state, "set_text", [](MenuResource& menu, const Invocation& call) -> Reply {
    auto item = item_of(menu, call);
    PARVELL_RETURN_IF_ERROR(item);
    // The new text is read before the item is written, so a missing or mistyped "text" changes
    // nothing. The other setters keep the same order.
    auto text = bridge::required_string(call.args, bare(call), "text");
    PARVELL_RETURN_IF_ERROR(text);
    (*item)->text = std::move(*text);
    return Json(nullptr);
  });
  add_menu_change(app, state, "set_enabled",
                  [](MenuResource& menu, const Invocation& call) -> Reply {
                    auto item = item_of(menu, call);
                    PARVELL_RETURN_IF_ERROR(item);
                    auto enabled = bridge::required_bool(call.args, bare(call), "enabled");
                    PARVELL_RETURN_IF_ERROR(enabled);
                    (*item)->enabled = *enabled;
                    return Json(nullptr);
                  });
  add_menu_change(
      app, state, "set_accelerator", [](MenuResource& menu, const Invocation& call) -> Reply {
        auto item = item_of(menu, call);
        PARVELL_RETURN_IF_ERROR(item);
        // Optional, unlike "text" and "enabled": a call without an accelerator assigns an empty
        // value and so removes the one the item had.
        auto accelerator = bridge::optional_string(call.args, bare(call), "accelerator");
        PARVELL_RETURN_IF_ERROR(accelerator);
        (*item)->accelerator = std::move(*accelerator);
        return Json(nullptr);
      });
  add_menu_query(app, state, "items", [](const MenuResource& menu, const Invocation&) -> Reply {
    // Starts as an explicit array so that an empty menu answers `[]`; a default-made JSON value
    // would answer null.
    Json list = Json::array();
    for (const auto& item : menu.model.items()) list.push_back(bridge::menu_item_json(item));
    return list;
  });
  add_menu_query(app, state, "get", [](const MenuResource& menu, const Invocation& call) -> Reply {
    auto id = bridge::required_string(call.args, bare(call), "id");
    PARVELL_RETURN_IF_ERROR(id);
    const bridge::MenuItem* item = menu.model.find(*id);
    // An unknown id answers null here, so a page can use "get" to test whether an item exists.
    // "text" and "is_enabled" go through `item_of` and report an error instead.
    return item ? bridge::menu_item_json(*item) : Json(nullptr);
  });
  add_menu_query(app, state, "text", [](const MenuResource& menu, const Invocation& call) -> Reply {
    // `item_of` takes a mutable menu because the setters share it. The cast is valid since the
    // menu was not created const, and the item is only read here; keep it that way, because a
    // query does not refresh the trays.
    auto item = item_of(const_cast<MenuResource&>(menu), call);
    PARVELL_RETURN_IF_ERROR(item);
    return Json((*item)->text);
  });
  add_menu_query(app, state, "is_enabled",
                 [](const MenuResource& menu, const Invocation& call) -> Reply {
                   auto item = item_of(const_cast<MenuResource&>(menu), call);
                   PARVELL_RETURN_IF_ERROR(item);
                   return Json((*item)->enabled);
                 });
}

void register_tray_commands(App& app, std::shared_ptr<CoreState> state) {
  add(app, "tray", "new",
      [state](App& a, const Invocation& call) -> Reply { return new_tray(a, state, call); });
  add(app, "tray", "get_by_id", [](App& a, const Invocation& call) -> Reply {
    auto id = bridge::required_string(call.args, bare(call), "id");
    PARVELL_RETURN_IF_ERROR(id);
    // Asks the application's icons and not `state->trays`, so the program's own icons are found
    // too. The answer is just the id; changing the icon still has to pass `page_tray`.
    return a.tray(*id) ? Json(*id) : Json(nullptr);
  });
  add(app, "tray", "remove_by_id", [state](App& a, const Invocation& call) -> Reply {
    auto id = bridge::required_string(call.args, bare(call), "id");
    PARVELL_RETURN_IF_ERROR(id);
    // An id that names no icon is no error; the program's own icons are.
    if (a.tray(*id)) {
      // Called for its check alone: the pointer is not used, but an icon that no page made ends
      // the command here, before the removal below.
      auto tray = page_tray(a, *state, *id);
      PARVELL_RETURN_IF_ERROR(tray);
    }
    a.remove_tray(*id);
    // Dropping the binding gives the page one of its places back and releases the menu. Erasing an
    // id that is not in the map does nothing.
    state->trays.erase(*id);
    return Json(nullptr);
  });
  // A page's icons go with its document.
  std::weak_ptr<CoreState> weak = state;
  // The callback is stored with the application it refers to, so it can capture `app` by
  // reference. The state is held weakly, and once it is gone the callback does nothing.
  app.on_page_gone([&app, weak](const std::string& webview_label) {
    if (auto s = weak.lock()) remove_page_trays(app, *s, webview_label);
  });
  add_tray_change(app, state, "set_icon",
                  [state](App& a, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    // With no image id, `image_or_default` supplies the application's icon, so a
                    // page can return to it by passing null.
                    auto rid = bridge::optional_rid(call.args, bare(call), "value");
                    PARVELL_RETURN_IF_ERROR(rid);
                    auto image = image_or_default(a, *state, *rid);
                    PARVELL_RETURN_IF_ERROR(image);
                    return done(tray.set_icon(std::move(*image)));
                  });
  add_tray_change(app, state, "set_icon_as_template",
                  [](App&, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto value = bridge::required_bool(call.args, bare(call), "value");
                    PARVELL_RETURN_IF_ERROR(value);
                    return done(tray.set_icon_as_template(*value));
                  });
  // {value: {icon: image rid or null, asTemplate: bool}}
  add_tray_change(app, state, "set_icon_with_as_template",
                  [state](App& a, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto it = call.args.find("value");
                    if (it == call.args.end() || it->is_null())
                      return bridge::missing_argument(bare(call), "value");
                    if (!it->is_object()) {
                      return make_error(bridge::invalid_args(
                          "value", bare(call), type_mismatch_reason(*it, "{icon, asTemplate}")));
                    }
                    // From here on the lookups read the nested "value" object, not the call's
                    // arguments.
                    auto rid = bridge::optional_rid(*it, bare(call), "icon");
                    PARVELL_RETURN_IF_ERROR(rid);
                    auto as_template = bridge::optional_bool(*it, bare(call), "asTemplate");
                    PARVELL_RETURN_IF_ERROR(as_template);
                    auto image = image_or_default(a, *state, *rid);
                    PARVELL_RETURN_IF_ERROR(image);
                    // All arguments and the image are checked before the first change to the icon.
                    // The image is set first, and if that fails the template flag is left alone;
                    // if setting the flag fails, the new image is already in place.
                    Status set = tray.set_icon(std::move(*image));
                    PARVELL_RETURN_IF_ERROR(set);
                    // Leaving out "asTemplate" sets the flag to false; it does not keep the
                    // earlier setting.
                    return done(tray.set_icon_as_template(as_template->value_or(false)));
                  });
  add_tray_change(app, state, "set_menu",
                  [state](App&, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto rid = bridge::optional_rid(call.args, bare(call), "value");
                    PARVELL_RETURN_IF_ERROR(rid);
                    std::shared_ptr<MenuResource> menu;
                    if (*rid) {
                      auto found = state->resources.get<MenuResource>(**rid);
                      PARVELL_RETURN_IF_ERROR(found);
                      menu = *found;
                    }
                    // Null takes the menu away: the tray gets an empty list, and the empty binding
                    // below stops clicks from being sent on.
                    Status set = tray.set_menu(menu ? menu_entries(menu->model)
                                                    : std::vector<platform::MenuEntry>{});
                    PARVELL_RETURN_IF_ERROR(set);
                    // The binding changes after the tray has accepted the menu, so on failure
                    // clicks and refreshes still belong to the previous one. `page_tray` has
                    // already found this id in the map, so the index updates an existing entry and
                    // does not add one without a web view label.
                    state->trays[tray.id()].menu = menu;
                    return Json(nullptr);
                  });
  add_tray_change(app, state, "set_show_menu_on_left_click",
                  [](App&, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto value = bridge::required_bool(call.args, bare(call), "value");
                    PARVELL_RETURN_IF_ERROR(value);
                    return done(tray.set_show_menu_on_left_click(*value));
                  });
  // Icons travel to the tray host as pixel data over D-Bus, so no icon files are written and
  // the directory has no use here; the argument is still checked.
  add_tray_change(app, state, "set_temp_dir_path",
                  [](App&, platform::TrayIcon&, const Invocation& call) -> Reply {
                    auto value = optional_text_value(call);
                    PARVELL_RETURN_IF_ERROR(value);
                    return Json(nullptr);
                  });
  add_tray_change(app, state, "set_title",
                  [](App&, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto value = optional_text_value(call);
                    PARVELL_RETURN_IF_ERROR(value);
                    // The same length limit as in `new_tray` applies, so a page cannot get round
                    // it by setting a longer title later.
                    return done(tray.set_title(page_title(std::move(*value), "tray title")));
                  });
  add_tray_change(
      app, state, "set_tooltip",
      [](App& a, platform::TrayIcon& tray, const Invocation& call) -> Reply {
        auto value = optional_text_value(call);
        PARVELL_RETURN_IF_ERROR(value);
        // Unlike the title, the tooltip is set through the application, by the tray's id; the
        // length limit applies here too.
        return done(a.set_tray_tooltip(tray.id(), page_title(std::move(*value), "tray tooltip")));
      });
  add_tray_change(app, state, "set_visible",
                  [](App&, platform::TrayIcon& tray, const Invocation& call) -> Reply {
                    auto value = bridge::required_bool(call.args, bare(call), "value");
                    PARVELL_RETURN_IF_ERROR(value);
                    // Hiding leaves the binding in place, so a hidden icon still counts towards
                    // the page's limit and can be shown again.
                    return done(tray.set_visible(*value));
                  });
}

}  // namespace parvell::shell::core
