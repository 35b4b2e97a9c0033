/*
 * Feeds JSON arguments, as a page would send them with a command, to the readers that turn them
 * into typed values, and checks both the values and the refusals. The readers take the command's
 * name and mostly the key too, which is how an error can say what was wrong and where. Most tests
 * are tables in which an empty expectation means that the value must be refused. The readers share
 * no state, so the order of the tests does not matter.
 */
#include "bridge/core_args.h"

#include <gtest/gtest.h>

namespace parvell::bridge {
namespace {

TEST(CoreArgs, EventNames) {
  for (const char* name : {"update-available", "a/b:c_d", "X9", "app://ready"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // Besides the empty name and white space, this refuses the dot and "ä", which is a letter but
  // not an ASCII one.
  for (const char* name : {"", "a b", "a.b", "ä", "a\n", "a*", "a?x=1"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
  auto bad = required_event_name({{"event", "a.b"}}, "listen", "event");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `event` for command `listen`: only alphanumeric characters, '-', '/', "
            "':' and '_' are permitted in event names");
  // A missing key has its own message, different from the one for a name with forbidden
  // characters.
  auto missing = required_event_name(Json::object(), "emit", "event");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `event` for command `emit`: command emit missing required key event");
}

TEST(CoreArgs, CallbackIds) {
  // An id may come as a whole number, as an object whose only key is `__channel__`, or as text
  // with the `__CHANNEL__:` prefix. The text must be digits to its end, and the 21 digits in the
  // table exceed 64 bits, which hold at most 20.
  const std::pair<Json, std::optional<std::uint64_t>> cases[] = {
      {7, 7},
      {Json{{"__channel__", 12}}, 12},
      {"__CHANNEL__:42", 42},
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:4x", std::nullopt},
      {"__CHANNEL__:123456789012345678901", std::nullopt},
      {Json{{"__channel__", 1}, {"other", 2}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto id = required_callback_id({{"handler", value}}, "listen", "handler");
    ASSERT_EQ(id.ok(), expected.has_value()) << value.dump();
    if (expected) {
      EXPECT_EQ(*id, *expected);
    }
  }
  EXPECT_FALSE(required_callback_id(Json::object(), "listen", "handler").ok());
  // For the optional reader a missing key is a success without a value, not an error.
  auto absent = optional_callback_id(Json::object(), "new", "handler");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(CoreArgs, EventTargets) {
  // An empty string is the answer for a target that names no label: null, `Any` and `App`. The
  // kinds that address one window or label must bring a `label`, and an unknown kind is refused
  // even with one.
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {nullptr, ""},
      {"main", "main"},
      {Json{{"kind", "Any"}}, ""},
      {Json{{"kind", "App"}}, ""},
      {Json{{"kind", "Window"}, {"label", "main"}}, "main"},
      {Json{{"kind", "WebviewWindow"}, {"label", "w2"}}, "w2"},
      {Json{{"kind", "AnyLabel"}, {"label", "x"}}, "x"},
      {Json{{"kind", "Window"}}, std::nullopt},
      {Json{{"kind", "Elsewhere"}, {"label", "x"}}, std::nullopt},
      {Json{{"label", "x"}}, std::nullopt},
      {5, std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto target = event_target({{"target", value}}, "emit_to", "target");
    ASSERT_EQ(target.ok(), expected.has_value()) << value.dump();
    if (expected) {
      EXPECT_EQ(*target, *expected);
    }
  }
  EXPECT_EQ(*event_target(Json::object(), "listen", "target"), "");
}

TEST(CoreArgs, SizesAndPositions) {
  // The last argument is the scale factor. It applies to `Logical` values only: plain and
  // `Physical` sizes come back unchanged although the factor is 2.
  EXPECT_EQ(*required_size({{"value", {{"width", 800}, {"height", 600}}}}, "set_size", "value", 2),
            (SizeArg{800, 600}));
  EXPECT_EQ(*required_size({{"value", {{"Physical", {{"width", 10}, {"height", 20}}}}}}, "set_size",
                           "value", 2),
            (SizeArg{10, 20}));
  // 10.4 * 1.5 = 15.6 is rounded to 16, where cutting off the fraction would give 15; 20 * 1.5 =
  // 30.
  EXPECT_EQ(*required_size({{"value", {{"Logical", {{"width", 10.4}, {"height", 20}}}}}},
                           "set_size", "value", 1.5),
            (SizeArg{16, 30}));
  EXPECT_EQ(*required_position({{"value", {{"x", -5}, {"y", 7}}}}, "set_position", "value", 1),
            (PositionArg{-5, 7}));
  // Positions may be negative, unlike sizes, and keep their sign when scaled: -5 * 2 = -10 and 7 *
  // 2 = 14.
  EXPECT_EQ(*required_position({{"value", {{"Logical", {{"x", -5}, {"y", 7}}}}}}, "set_position",
                               "value", 2),
            (PositionArg{-10, 14}));

  const Json bad_sizes[] = {
      Json{{"width", -1}, {"height", 5}},
      Json{{"width", 1e12}, {"height", 5}},
      Json{{"width", "1"}, {"height", 5}},
      Json{{"height", 5}},
      Json::array({1, 2}),
  };
  for (const auto& value : bad_sizes) {
    EXPECT_FALSE(required_size({{"value", value}}, "set_size", "value", 1).ok()) << value.dump();
  }
  auto missing = required_size(Json::object(), "set_size", "value", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `value` for command `set_size`: command set_size missing required key "
            "value");
  // 3e9 lies above 2147483647, the largest signed 32-bit number, and has to be refused rather than
  // wrapped.
  EXPECT_FALSE(required_position({{"value", {{"x", 3e9}, {"y", 0}}}}, "p", "value", 1).ok());
}

TEST(CoreArgs, AttentionRequests) {
  // Null and a missing key both mean that a pending request is cleared.
  EXPECT_EQ(*attention_request({{"value", nullptr}}, "r", "value"), AttentionRequest::Clear);
  EXPECT_EQ(*attention_request(Json::object(), "r", "value"), AttentionRequest::Clear);
  EXPECT_EQ(*attention_request({{"value", 1}}, "r", "value"), AttentionRequest::Critical);
  EXPECT_EQ(*attention_request({{"value", 2}}, "r", "value"), AttentionRequest::Informational);
  // The number must be a JSON integer: 1.0 is refused although it equals 1, and 0 does not stand
  // for Clear.
  for (const Json& bad : {Json(0), Json(3), Json("Critical"), Json(1.0)}) {
    EXPECT_FALSE(attention_request({{"value", bad}}, "r", "value").ok()) << bad.dump();
  }
}

TEST(CoreArgs, ResourceIdsAndLists) {
  EXPECT_EQ(*required_rid({{"rid", 4}}, "close", "rid"), 4u);
  // 4294967296 is 2^32, one more than 32 bits can hold; narrowed without a check it would become
  // id 0.
  EXPECT_FALSE(required_rid({{"rid", 4294967296ull}}, "close", "rid").ok());
  EXPECT_FALSE(required_rid({{"rid", -1}}, "close", "rid").ok());
  EXPECT_FALSE(required_rid({{"rid", "4"}}, "close", "rid").ok());
  auto missing = required_rid(Json::object(), "close", "rid");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `rid` for command `close`: command close missing required key rid");

  EXPECT_EQ(*required_string_list({{"paths", {"a", "b"}}}, "join", "paths"),
            (std::vector<std::string>{"a", "b"}));
  // One element of the wrong type refuses the whole list; it is not skipped.
  EXPECT_FALSE(required_string_list({{"paths", {"a", 1}}}, "join", "paths").ok());
  EXPECT_FALSE(required_string_list({{"paths", "a"}}, "join", "paths").ok());
  EXPECT_TRUE(*required_bool({{"value", true}}, "set_visible", "value"));
  EXPECT_FALSE(required_bool({{"value", 1}}, "set_visible", "value").ok());
}

TEST(CoreArgs, Images) {
  // Four bytes per pixel: 2 * 1 * 4 = 8, exactly the number of values given.
  Json args = {{"width", 2}, {"height", 1}, {"rgba", {1, 2, 3, 4, 255, 0, 0, 128}}};
  auto image = image_from_args(args, "new");
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 255, 0, 0, 128}));

  auto short_data = image_from_args({{"width", 2}, {"height", 2}, {"rgba", {1, 2, 3, 4}}}, "new");
  ASSERT_FALSE(short_data.ok());
  EXPECT_EQ(
      short_data.error(),
      "invalid args `rgba` for command `new`: expected width * height * 4 = 16 bytes, found 4");
  // Each entry breaks one rule: a byte outside 0 to 255 or not a number, a side of zero or above
  // the limit, data that is missing or is text. 4294967297 is 2^32 + 1, so cut to 32 bits both
  // sides would be 1 and the four bytes would seem to fit.
  const Json bad[] = {
      {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 256}}},
      {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, -1}}},
      {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, "4"}}},
      {{"width", 0}, {"height", 1}, {"rgba", Json::array()}},
      {{"width", kMaxImageSide + 1}, {"height", 1}, {"rgba", Json::array()}},
      // Sides whose product would wrap around in 32 bits are refused before any allocation.
      {{"width", 4294967297ull}, {"height", 4294967297ull}, {"rgba", {1, 2, 3, 4}}},
      {{"width", 1}, {"height", 1}},
      {{"width", 1}, {"height", 1}, {"rgba", "AQIDBA=="}},
  };
  for (const auto& a : bad) EXPECT_FALSE(image_from_args(a, "new").ok()) << a.dump();
}

}  // namespace
}  // namespace parvell::bridge
