#include "obstacle_output.h"

#include <charconv>
#include <iostream>
#include <string_view>
#include <type_traits>

#include "obstacle_result.h"

namespace {

// The record's text, appended piece by piece. Numbers go through to_chars,
// which never looks at a locale: floats as "%.6g" of their value (the stream's
// default form), integers in plain decimal without grouping. This keeps a full
// record far below a frame period without an ostringstream's per-number cost.
class record_text {
  public:
    record_text() { text_.reserve(4096); }

    record_text& operator<<(std::string_view piece) {
        text_.append(piece);
        return *this;
    }
    record_text& operator<<(char c) {
        text_.push_back(c);
        return *this;
    }
    record_text& operator<<(float value) {
        char digits[32];
        // The stream writes a float as the double it widens to, in %.6g form.
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                       std::chars_format::general, 6)
                             .ptr;
        text_.append(digits, end);
        return *this;
    }
    template <typename Integer>
    requires std::is_integral_v<Integer> &&(!std::is_same_v<Integer, char>)record_text& operator<<(
        Integer value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text_.append(digits, end);
        return *this;
    }

    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

// The points, each as "index:" i " x:" ... " b:" b; colours as integers.
void write_points(record_text& out, const TqObstaclePoint* points, uint32_t count) {
    out << " cloud data ";
    for (uint32_t i = 0; i < obstacle_entries_to_read(points, count); ++i) {
        const TqObstaclePoint& point = points[i];
        out << "index:" << i << " x:" << point.x << " y:" << point.y << " z:" << point.z
            << " r:" << unsigned{point.r} << " g:" << unsigned{point.g}
            << " b:" << unsigned{point.b};
    }
}

// The boxes, each from "index:" j to its type name.
void write_boxes(record_text& out, const TqObstacleBox* boxes, uint32_t count) {
    out << " obstacle data ";
    for (uint32_t j = 0; j < obstacle_entries_to_read(boxes, count); ++j) {
        const TqObstacleBox& box = boxes[j];
        out << "index:" << j << " width:" << box.width << " height:" << box.height
            << " depth:" << box.depth << " center:" << box.center[0] << " " << box.center[1] << " "
            << box.center[2] << " type_idx:" << box.type_idx << " prev_id:" << box.prev_id
            << " box_2d_x_min:" << box.box_2d_x_min << " box_2d_y_min:" << box.box_2d_y_min
            << " box_2d_x_max:" << box.box_2d_x_max << " box_2d_y_max:" << box.box_2d_y_max
            << " type_name_len:"
            << box.type_name_len
            // Bounded by the name's room in the entry: a name without its NUL
            // never reads into the next entry.
            << " type_name:" << obstacle_type_name(box);
    }
}

}  // namespace

std::string format_obstacle_output(const TqObstacleOutput* output, int32_t algorithm_mode) {
    if (algorithm_mode != TQ_ALGORITHM_MODE_OBSTACLE) {
        return "\n";
    }
    switch (read_obstacle_state(output)) {
        case obstacle_reading::no_record:
            return {};
        case obstacle_reading::state_not_success:
            return " state is not success\n";
        case obstacle_reading::valid:
            break;
    }
    record_text out;
    out << " groundPlane.a:" << output->groundPlane.a << " number_3d:" << output->number_3d
        << " number_box:" << output->number_box << '\n';
    if (output->cloud_data != nullptr) {
        write_points(out, output->cloud_data, output->number_3d);
    }
    if (output->obstacle_data != nullptr) {
        write_boxes(out, output->obstacle_data, output->number_box);
    }
    out << '\n';
    return out.take();
}

void print_obstacle_output(const TqObstacleOutput* output, int32_t algorithm_mode) {
    const std::string text = format_obstacle_output(output, algorithm_mode);
    if (!text.empty()) {
        // One insertion is one write: other threads' lines cannot split it.
        std::cout << text << std::flush;
    }
}
