/*
 * Condenses each lane's samples into a lowest, highest and last value per pixel column, then draws
 * the lanes above a shared time axis and writes the picture as a PNG. A lane is added first, and
 * the index it returns is used to feed it block by block. Saving comes last and leaves the lanes
 * as they are. Memory grows with the number of lanes, not with the length of the render.
 */
#include "WaveformPlot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "UsageError.h"

namespace ovtool {

namespace {

constexpr int kLabelWidth = 190;  // the lane names, left of the waveforms
constexpr int kRightMargin = 20;
constexpr int kTopMargin = 16;
// Sizes are in pixels. Two lanes make a picture 16 + 2 * (120 + 10) + 44 = 320 high.
constexpr int kLaneHeight = 120;
constexpr int kLaneGap = 10;
constexpr int kAxisHeight = 44;

// A tick step of 1, 2 or 5 times a power of ten giving about eight ticks.
double TickStep(double seconds) {
  // For 3 seconds the rough step is 0.375 and the power 0.1, so 0.1 and 0.2 are too small and 0.5
  // is chosen. The length must be above zero for the logarithm to be finite.
  const double rough = seconds / 8.0;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (rough <= factor * power) return factor * power;
  }
  return 10.0 * power;
}

}  // namespace

// A total of 0 is stored as 1, because the column calculation and the time axis both divide by a
// value made from it.
WaveformPlot::WaveformPlot(uint64_t total_frames, double sample_rate)
    : m_total_frames(total_frames > 0 ? total_frames : 1), m_sample_rate(sample_rate) {}

int WaveformPlot::AddLane(const std::string& label) {
  Lane lane;
  lane.label = label;
  // Low above high marks a column without samples, a test Save relies on. The first finite sample
  // replaces both infinities through the plain min and max in Feed.
  lane.low.assign(kColumns, std::numeric_limits<float>::infinity());
  lane.high.assign(kColumns, -std::numeric_limits<float>::infinity());
  lane.last.assign(kColumns, 0.0f);
  m_lanes.push_back(std::move(lane));
  return static_cast<int>(m_lanes.size()) - 1;
}

void WaveformPlot::Feed(int lane_index, uint64_t first, const float* samples, int count) {
  Lane& lane = m_lanes[static_cast<size_t>(lane_index)];
  for (int i = 0; i < count; ++i) {
    const uint64_t frame = first + static_cast<uint64_t>(i);
    // Frames at or beyond the announced total land in the last column instead of past the end of
    // the arrays.
    const size_t column =
        static_cast<size_t>(std::min<uint64_t>(frame * kColumns / m_total_frames, kColumns - 1));
    const float sample = samples[i];
    // A single infinity in the minimum or maximum would make the lane's scale useless, so such
    // samples only set a flag. A column with nothing else stays empty and shows as a gap.
    if (!std::isfinite(sample)) {
      lane.non_finite = true;
      continue;
    }
    lane.low[column] = std::min(lane.low[column], sample);
    lane.high[column] = std::max(lane.high[column], sample);
    // This is the latest sample fed, so a lane's blocks must arrive in time order for the joins
    // between columns to be right.
    lane.last[column] = sample;
  }
}

void WaveformPlot::Save(PendingFile& file) const {
  const int width = kLabelWidth + kColumns + kRightMargin;
  const int lanes = static_cast<int>(m_lanes.size());
  const int height = kTopMargin + lanes * (kLaneHeight + kLaneGap) + kAxisHeight;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  const double left = kLabelWidth;
  const double right = kLabelWidth + kColumns;
  for (int index = 0; index < lanes; ++index) {
    const Lane& lane = m_lanes[static_cast<size_t>(index)];
    const double top = kTopMargin + index * (kLaneHeight + kLaneGap);
    const double bottom = top + kLaneHeight;

    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < kColumns; ++c) {
      if (lane.low[static_cast<size_t>(c)] > lane.high[static_cast<size_t>(c)]) continue;
      low = std::min(low, lane.low[static_cast<size_t>(c)]);
      high = std::max(high, lane.high[static_cast<size_t>(c)]);
    }
    const bool empty = low > high;
    // The lane always shows zero, and a flat signal gets a range around it.
    double range_low = empty ? -1.0 : std::min(0.0, static_cast<double>(low));
    double range_high = empty ? 1.0 : std::max(0.0, static_cast<double>(high));
    // Without this, an all-zero lane would make y_of divide by zero. It is drawn on a scale of
    // about -1 to 1 instead.
    if (range_high - range_low < 1e-30) {
      range_low -= 1.0;
      range_high += 1.0;
    }
    const double margin = 0.06 * (range_high - range_low);
    range_low -= margin;
    range_high += margin;
    auto y_of = [&](double value) {
      // Cairo's y grows downwards, so larger values are subtracted from the lane's bottom edge.
      return bottom - (value - range_low) / (range_high - range_low) * kLaneHeight;
    };

    cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_rectangle(cr, left, top, kColumns, kLaneHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
    cairo_set_line_width(cr, 1.0);
    // The half pixel centres the one-pixel line on a pixel row; on a whole coordinate it would be
    // smeared over two rows.
    cairo_move_to(cr, left, std::round(y_of(0.0)) + 0.5);
    cairo_line_to(cr, right, std::round(y_of(0.0)) + 0.5);
    cairo_stroke(cr);

    cairo_set_source_rgb(cr, 0.10, 0.30, 0.65);
    bool joined = false;  // the previous column had samples
    float previous_last = 0.0f;
    for (int c = 0; c < kColumns; ++c) {
      float column_low = lane.low[static_cast<size_t>(c)];
      float column_high = lane.high[static_cast<size_t>(c)];
      if (column_low > column_high) {
        joined = false;
        continue;
      }
      // Joined to the previous column's last sample, so a pulse one sample
      // long rises from the line around it.
      if (joined) {
        // If the previous column ended at 0.1 and this one spans 0.4 to 0.6, the bar is drawn from
        // 0.1 to 0.6.
        column_low = std::min(column_low, previous_last);
        column_high = std::max(column_high, previous_last);
      }
      joined = true;
      previous_last = lane.last[static_cast<size_t>(c)];
      const double y_top = y_of(column_high);
      const double y_bottom = y_of(column_low);
      // At least one pixel high, so a flat stretch stays visible. The bars collect in one path,
      // which the fill after the loop paints in one go.
      cairo_rectangle(cr, left + c, y_top, 1.0, std::max(1.0, y_bottom - y_top));
    }
    cairo_fill(cr);

    // The pin's name in quotes (leading spaces stay visible) and the range.
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 13.0);
    cairo_move_to(cr, 8, top + 22);
    cairo_show_text(cr, lane.label.c_str());
    char text[64];
    cairo_set_font_size(cr, 11.0);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    if (!empty) {
      // The labels give the real extremes of the samples, without the margin or the zero added to
      // the drawn range.
      std::snprintf(text, sizeof text, "max %.6g", static_cast<double>(high));
      cairo_move_to(cr, 8, top + 44);
      cairo_show_text(cr, text);
      std::snprintf(text, sizeof text, "min %.6g", static_cast<double>(low));
      cairo_move_to(cr, 8, top + 60);
      cairo_show_text(cr, text);
    } else {
      cairo_move_to(cr, 8, top + 44);
      cairo_show_text(cr, "no finite samples");
    }
    if (lane.non_finite) {
      cairo_move_to(cr, 8, top + 76);
      cairo_show_text(cr, "NaN or infinity (not drawn)");
    }
  }

  // Time axis in seconds.
  const double axis_y = kTopMargin + lanes * (kLaneHeight + kLaneGap);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 1.0);
  cairo_move_to(cr, left, axis_y + 0.5);
  cairo_line_to(cr, right, axis_y + 0.5);
  cairo_stroke(cr);
  const double seconds = static_cast<double>(m_total_frames) / m_sample_rate;
  const double step = TickStep(seconds);
  cairo_set_font_size(cr, 11.0);
  // Each tick is computed from its number, so rounding errors do not add up. The small tolerance
  // keeps a final tick that rounding puts just above the end.
  for (int tick = 0; tick * step <= seconds * (1.0 + 1e-9); ++tick) {
    const double t = tick * step;
    const double x = std::round(left + t / seconds * kColumns) + 0.5;
    cairo_move_to(cr, x, axis_y);
    cairo_line_to(cr, x, axis_y + 6);
    cairo_stroke(cr);
    char label[32];
    std::snprintf(label, sizeof label, "%g", t);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label, &extents);
    cairo_move_to(cr, x - extents.width / 2, axis_y + 20);
    cairo_show_text(cr, label);
  }
  cairo_move_to(cr, 8, axis_y + 20);
  cairo_show_text(cr, "time (s)");

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo takes a plain function pointer, so the lambda captures nothing and receives the file
  // through the closure argument. A failed write becomes a cairo status, because the call passes
  // through C code.
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        return static_cast<PendingFile*>(closure)->WriteAll(data, length)
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
      },
      &file);
  // The surface must be gone before the reset below, which requires that no cairo object is still
  // alive.
  cairo_surface_destroy(surface);
  // The font caches cairo and fontconfig keep for the process are released
  // here, where drawing is over, so a leak checker sees a clean exit.
  cairo_debug_reset_static_data();
  FcFini();
  // Checked after the cleanup, so the exception leaves no drawing objects behind. The file is
  // committed only when the whole picture was written.
  if (status != CAIRO_STATUS_SUCCESS) {
    throw UsageError("cannot write plot '" + file.Path() + "': " + cairo_status_to_string(status));
  }
  file.Commit();
}

}  // namespace ovtool
