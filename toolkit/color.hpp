#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolkit {

// sRGB with straight alpha, each channel 0..1.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;

  // "#rrggbb" or "#rrggbbaa".
  std::string hex() const;
  Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
};

// 0xrrggbb, opaque or with an alpha.
constexpr Rgba rgb(std::uint32_t hex, float alpha = 1.f) {
  return {static_cast<float>((hex >> 16) & 0xff) / 255.f, static_cast<float>((hex >> 8) & 0xff) / 255.f,
          static_cast<float>(hex & 0xff) / 255.f, alpha};
}
constexpr Rgba transparent() { return {0, 0, 0, 0}; }

struct GradientStop {
  Rgba color;
  float position = 0;  // 0..1 along the gradient line
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A CSS linear gradient: 0 degrees runs upwards, 90 to the right, 180 downwards.
struct LinearGradient {
  float angle_degrees = 180;
  std::vector<GradientStop> stops;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

// A solid colour or a linear gradient.
struct Fill {
  enum class Kind { none, color, gradient };
  Kind kind = Kind::none;
  Rgba color;
  LinearGradient gradient;

  Fill() = default;
  Fill(Rgba c) : kind(Kind::color), color(c) {}  // NOLINT: a colour is a fill
  Fill(LinearGradient g) : kind(Kind::gradient), gradient(std::move(g)) {}  // NOLINT
  friend bool operator==(const Fill&, const Fill&) = default;
  bool visible() const { return kind != Kind::none && !(kind == Kind::color && color.a <= 0); }
};

// The two-stop gradient the views use.
inline LinearGradient linear_gradient(float angle_degrees, GradientStop from, GradientStop to) {
  return LinearGradient{angle_degrees, {from, to}};
}

}  // namespace toolkit
