/*
 * Stands in for a real canvas and draws nothing: it appends each fill, border and shaped line to a
 * public list in paint order, for tests to inspect afterwards. Clip pushes and pops only move a
 * counter, whose value at that moment is stored with each fill and border. Plain text, images and
 * SVGs are dropped.
 */
#pragma once

#include <string>
#include <vector>

#include "toolkit/canvas.hpp"

namespace orvane_launcher::text_field::testing {

// Records what a frame paints.
class RecordingCanvas final : public toolkit::Canvas {
 public:
  struct Filled {
    toolkit::Rect rect;
    toolkit::Rgba color;
    int clips = 0;  // clips in force
  };
  struct Line {
    std::string text;
    toolkit::Point origin;
    std::vector<toolkit::TextRun> runs;
  };

  void push_clip(const toolkit::Rect&, const toolkit::Corners&) override { ++clips_; }
  void pop_clip() override { --clips_; }
  // Corners and opacity are not kept, so a test can't tell a faded or rounded fill from a plain
  // one.
  void fill(const toolkit::Rect& rect, const toolkit::Corners&, const toolkit::Fill& fill, float) override {
    fills.push_back({rect, fill.color, clips_});
  }
  void border(const toolkit::Rect& rect, const toolkit::Corners&, const toolkit::Edges&, toolkit::Rgba color,
              float) override {
    borders.push_back({rect, color, clips_});
  }
  void text(std::string_view, toolkit::Point, float, const toolkit::Font&, toolkit::Rgba, float) override {}
  // Text and runs are copied, so they stay readable after the frame's own line is gone.
  void shaped_line(const toolkit::ShapedLine& line, toolkit::Point origin, float, float) override {
    lines.push_back({line.text, origin, line.runs});
  }
  void image(const toolkit::Rect&, const toolkit::Corners&, const toolkit::Image&, float) override {}
  void svg(const toolkit::Rect&, std::string_view, toolkit::Rgba, float) override {}

  // Fills of exactly this colour.
  std::vector<Filled> filled(toolkit::Rgba color) const {
    std::vector<Filled> out;
    for (const Filled& f : fills) {
      if (f.color == color) out.push_back(f);
    }
    return out;
  }

  std::vector<Filled> fills;
  std::vector<Filled> borders;
  std::vector<Line> lines;

 private:
  int clips_ = 0;
};

}  // namespace orvane_launcher::text_field::testing
