/*
 * Draws the badge in software on a copy of each icon size, so the configured icon stays as it was.
 * The drawing runs from the badge's shape to its text, since later pixels cover earlier ones, and
 * both go through one blending step that clips at the icon's edges. Measures follow from the
 * icon's size, which gives each size its own drawing instead of a scaled one.
 */
#include "app/tray_badge.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace parvell::app {
namespace {

// A 3 by 5 pixel font of the characters a badge shows, one row per entry, bit 2 the left
// column. Drawn at a whole multiple of its size, it stays sharp at every icon size.
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// Each number is a row from the top: in '1', the 6 is binary 110, so the left and middle columns
// are set. A character without a glyph comes out blank.
Glyph glyph(char c) {
  switch (c) {
    case '0':
      return {7, 5, 5, 5, 7};
    case '1':
      return {2, 6, 2, 2, 7};
    case '2':
      return {7, 1, 7, 4, 7};
    case '3':
      return {7, 1, 7, 1, 7};
    case '4':
      return {5, 5, 7, 1, 1};
    case '5':
      return {7, 4, 7, 1, 7};
    case '6':
      return {7, 4, 7, 5, 7};
    case '7':
      return {7, 1, 1, 1, 1};
    case '8':
      return {7, 5, 7, 5, 7};
    case '9':
      return {7, 5, 7, 1, 7};
    case '+':
      return {0, 2, 7, 2, 0};
  }
  return {0, 0, 0, 0, 0};
}

struct Colour {
  double r, g, b;
};
// The count's badge is the red of an unread count; the dot keeps the icon's amber.
constexpr Colour kCountColour{229, 50, 45};
constexpr Colour kDotColour{255, 176, 32};
constexpr Colour kTextColour{255, 255, 255};

class Canvas {
 public:
  explicit Canvas(const config::AppIconImage& icon)
      : size_(static_cast<int>(icon.size)), rgba_(icon.rgba.begin(), icon.rgba.end()) {}

  // Lays `colour` over the pixel with the given coverage (0 to 1), in straight alpha.
  void blend(int x, int y, Colour colour, double coverage) {
    // Callers may draw past the edges. Leaving at zero coverage also keeps `alpha` above zero for
    // the division below.
    if (x < 0 || y < 0 || x >= size_ || y >= size_ || coverage <= 0) return;
    coverage = std::min(coverage, 1.0);
    std::uint8_t* p = &rgba_[(static_cast<std::size_t>(y) * size_ + x) * 4];
    const double below = p[3] / 255.0;
    const double alpha = coverage + below * (1 - coverage);
    const double channel[3] = {colour.r, colour.g, colour.b};
    for (int k = 0; k < 3; ++k) {
      // Weighting by alpha and dividing it out again keeps hidden colour from bleeding in: half
      // coverage over a transparent pixel gives the full colour with alpha 128.
      const double mixed = (channel[k] * coverage + p[k] * below * (1 - coverage)) / alpha;
      p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(mixed, 0.0, 255.0)));
    }
    p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
  }

  // A pill (a circle when as wide as high) with its top right corner at the icon's.
  void pill(double left, double top, double width, double height, Colour colour) {
    const double radius = height / 2;
    const double cy = top + radius;
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        // The nearest point on the line between the centres of the two round ends; measuring from
        // it gives straight sides and round caps in one formula. The width must not be below the
        // height, or the clamp's bounds would cross.
        const double cx = std::clamp(px, left + radius, left + width - radius);
        const double distance = std::hypot(px - cx, py - cy) - radius;
        // Softens the edge over one pixel: a pixel centre on the outline gets coverage 0.5, one
        // half a pixel inside gets 1, and one half a pixel outside gets 0.
        blend(x, y, colour, 0.5 - distance);
      }
    }
  }

  void text(const std::string& text, int left, int top, int scale) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Glyph g = glyph(text[i]);
      // A character advances by its three columns plus one empty one, the same spacing that
      // `text_width` in `badged` counts.
      const int x0 = left + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
      for (int row = 0; row < kGlyphHeight; ++row) {
        for (int column = 0; column < kGlyphWidth; ++column) {
          if ((g[row] >> (kGlyphWidth - 1 - column) & 1) == 0) continue;
          for (int dy = 0; dy < scale; ++dy) {
            for (int dx = 0; dx < scale; ++dx) {
              blend(x0 + column * scale + dx, top + row * scale + dy, kTextColour, 1);
            }
          }
        }
      }
    }
  }

  int size() const { return size_; }
  // Moves the pixels out, so the canvas is spent afterwards; callers must therefore write
  // std::move(canvas).
  platform::TrayImage image() && {
    const auto side = static_cast<std::uint32_t>(size_);
    return {side, side, std::move(rgba_)};
  }

 private:
  int size_;
  std::vector<std::uint8_t> rgba_;
};

platform::TrayImage badged(const config::AppIconImage& icon, BadgeMark mark) {
  Canvas canvas(icon);
  const int size = canvas.size();
  if (!mark) {
    // Where the icon's design puts its status mark, a little larger than it was.
    const double radius = size * 3.5 / 32;
    // Positions are given on a 32-pixel grid and scaled: at size 64 the radius is 7 and the centre
    // is at 49, 16.
    const double centre_x = size * 24.5 / 32, centre_y = size * 8.0 / 32;
    canvas.pill(centre_x - radius, centre_y - radius, 2 * radius, 2 * radius, kDotColour);
    return std::move(canvas).image();
  }
  const std::string label = badge_text(*mark);
  // At size 32 the scale is 2, the padding 3 and the height 16. "99+" is 22 wide, so its pill is
  // 28 wide and starts at 4, with the text at 7; "5" is 6 wide, and the height as least width
  // makes its badge a circle.
  const int scale = std::max(1, size / 16);
  const int characters = static_cast<int>(label.size());
  const int text_width = characters * kGlyphWidth * scale + (characters - 1) * scale;
  const int text_height = kGlyphHeight * scale;
  const int padding = scale + 1;
  const int height = text_height + 2 * padding;
  const int width = std::min(size, std::max(height, text_width + 2 * padding));
  const int left = size - width;
  canvas.pill(left, 0, width, height, kCountColour);
  canvas.text(label, left + (width - text_width + 1) / 2, padding, scale);
  return std::move(canvas).image();
}

}  // namespace

std::string badge_text(std::uint64_t count) {
  return count > 99 ? "99+" : std::to_string(count);
}

std::vector<platform::TrayImage> tray_images(const std::vector<config::AppIconImage>& icons) {
  std::vector<platform::TrayImage> images;
  for (const auto& icon : icons) {
    images.push_back({icon.size, icon.size, {icon.rgba.begin(), icon.rgba.end()}});
  }
  return images;
}

std::vector<platform::TrayImage> badged_images(const std::vector<config::AppIconImage>& icons,
                                               BadgeMark mark) {
  std::vector<platform::TrayImage> images;
  for (const auto& icon : icons) {
    // `blend` computes its index from the size alone, so an icon whose pixel data does not match
    // would be written out of bounds. It is left out, and the result may be shorter than `icons`.
    if (icon.rgba.size() != std::size_t{icon.size} * icon.size * 4) continue;
    images.push_back(badged(icon, mark));
  }
  return images;
}

}  // namespace parvell::app
