// Test driver for the tray icon: runs a GTK main loop with the program's tray icon and menu,
// reports what the tray hands to the program on standard output, one line each, and takes
// commands on standard input, one line each:
//
//   tooltip <text>   set_tooltip(text)            ->  "ok tooltip"
//   tooltip-clear    set_tooltip(nullopt)         ->  "ok tooltip-clear"
//   visible <0|1>    set_visible                  ->  "ok visible"
//   bad-icon         set_icon with a short buffer ->  "error <text>"
//   host             host_available()             ->  "host <0|1>"
//   open <uri>       open_uri_with_default_handler -> "ok open" or "error <text>"
//   second           create a second icon beside the first and drop it -> "ok second <name>" or
//                    "error <text>"
//   recreate         destroy the icon and create it again   -> "ready <bus name>"
//   quit (or end of input)                          ends the loop
//
// Reports: "ready <bus name>" once the icon exists, "menu <id>" for each menu choice and
// "event click <left|right|middle> <down|up> <x> <y>" for each tray event.
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "build_config.h"
#include "platform/gtk/open_uri.h"
#include "platform/gtk/tray_sni.h"
#include "platform/tray.h"

namespace {

using parvell::platform::ButtonState;
using parvell::platform::MenuEntry;
using parvell::platform::MouseButton;
using parvell::platform::TrayEvent;

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test reads line by line
}

// A 32 by 32 image in which every channel of every pixel differs, so that a swapped or shifted
// byte order shows. The test computes the same pattern.
parvell::platform::TrayImage test_image() {
  parvell::platform::TrayImage image;
  image.width = 32;
  image.height = 32;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      image.rgba.push_back(static_cast<std::uint8_t>(x * 8));
      image.rgba.push_back(static_cast<std::uint8_t>(y * 8));
      image.rgba.push_back(static_cast<std::uint8_t>(0x80 + x + y));
      image.rgba.push_back(static_cast<std::uint8_t>(255 - x - y));
    }
  }
  return image;
}

const char* button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "?";
}

// The program's tray: the icon "main" with its four menu entries, reporting to stdout.
parvell::Result<std::unique_ptr<parvell::platform::TrayIcon>> make_tray() {
  parvell::platform::TrayIconSpec spec;
  spec.id = "main";
  spec.image = test_image();
  spec.tooltip = "Parvell";
  spec.menu = {
      {MenuEntry::Kind::Item, "open", "Open Parvell", true, std::nullopt},
      {MenuEntry::Kind::Item, "site", std::string(parvell::config::build::kServiceDomain), true,
       std::nullopt},
      {MenuEntry::Kind::Separator, "", "", true, std::nullopt},
      {MenuEntry::Kind::Item, "quit", "Quit", true, std::nullopt},
  };

  parvell::platform::TrayHandlers handlers;
  handlers.on_menu = [](const std::string& id) { say("menu " + id); };
  handlers.on_event = [](const TrayEvent& event) {
    if (event.kind != TrayEvent::Kind::Click) return;
    say(std::string("event click ") + button_name(event.button) + " " +
        (event.state == ButtonState::Down ? "down" : "up") + " " +
        std::to_string(static_cast<int>(event.x)) + " " +
        std::to_string(static_cast<int>(event.y)));
  };

  return parvell::platform::create_tray_icon(std::move(spec), std::move(handlers));
}

std::string bus_name_of(const parvell::platform::TrayIcon& tray) {
  const auto* sni = dynamic_cast<const parvell::platform::SniTrayIcon*>(&tray);
  return sni != nullptr ? sni->bus_name() : "?";
}

struct Driver {
  std::unique_ptr<parvell::platform::TrayIcon> tray;

  void command(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "tooltip") {
      report(verb, tray->set_tooltip(rest));
    } else if (verb == "tooltip-clear") {
      report(verb, tray->set_tooltip(std::nullopt));
    } else if (verb == "visible") {
      report(verb, tray->set_visible(rest == "1"));
    } else if (verb == "bad-icon") {
      parvell::platform::TrayImage image;
      image.width = 32;
      image.height = 32;
      image.rgba.resize(32 * 31 * 4);
      report(verb, tray->set_icon(std::move(image)));
    } else if (verb == "host") {
      say(std::string("host ") + (tray->host_available() ? "1" : "0"));
    } else if (verb == "open") {
      report(verb, parvell::platform::open_uri_with_default_handler(rest));
    } else if (verb == "second") {
      auto second = make_tray();
      say(second ? "ok second " + bus_name_of(**second) : "error " + second.error());
    } else if (verb == "recreate") {
      tray.reset();
      auto again = make_tray();
      if (!again) {
        say("error " + again.error());
        gtk_main_quit();
        return;
      }
      tray = std::move(again).value();
      say("ready " + bus_name_of(*tray));
    } else if (verb == "quit") {
      gtk_main_quit();
    } else {
      say("error unknown command " + verb);
    }
  }

  static void report(const std::string& verb, const parvell::Status& status) {
    say(status ? "ok " + verb : "error " + status.error());
  }
};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  // The channel does not block, so every complete line that has arrived is handled here and a
  // partial one waits for the next wake-up.
  while (true) {
    gchar* line = nullptr;
    gsize terminator = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    std::string text(line, terminator);
    g_free(line);
    driver->command(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_set_application_name("Parvell");

  Driver driver;
  auto tray = make_tray();
  if (!tray) {
    say("error " + tray.error());
    return 1;
  }
  driver.tray = std::move(tray).value();
  say("ready " + bus_name_of(*driver.tray));

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                 &driver);
  gtk_main();
  g_io_channel_unref(input);
  driver.tray.reset();
  return 0;
}
