// The synthetic scene: a floor, a back wall and a box moving across the floor,
// rendered through a pinhole camera into depth, amplitude, RGB, XYZ and point
// clouds.
//
// Speed: the floor and the wall never move, so for each image size their depth,
// amplitude and colour images are rendered once and kept (the background). A
// frame is the background copied out plus the box laid over it. The box is
// drawn face by face: every face that looks at the camera covers, in each image
// row, one run of columns that follows from its projected corners, and a pixel
// of that run hits the face at z-depth k / (n . d), with no search. The box's
// pixels are worked out once per frame and thread, and shared by the depth,
// amplitude, colour, XYZ and point-cloud renderers of that frame.
//
// Units and element types (the stream's type code & 7 selects the element):
// - depth: camera z-depth in whole millimetres; 0 where nothing is hit within
//   max_range_mm. 16-bit (code 2) holds millimetres, 8-bit (code 0) millimetres
//   / 32 (so 8 m fits in 255), signed 8-bit millimetres / 64, float and double
//   (codes 5, 6) millimetres, half float millimetres saturated at 65504.
// - amplitude: 16-bit intensity up to a few thousand; 8-bit holds it / 8,
//   signed 8-bit / 16, the floating types the 16-bit value.
// - colour: blue, green, red bytes (the image library's channel order, so views
//   and PNG snapshots show the intended colours); 16-bit holds value * 257,
//   signed 16-bit value * 128, 32-bit value * 257, floating types value / 255.
//   One or two channels hold the grey level; a fourth and further channels hold
//   full scale.
// - depth and amplitude with several channels repeat the value in every channel.
#include "content.h"
#include "scene_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace vcam {
namespace model {

double scene_time(double t) {
    return std::isfinite(t) ? t : 0.0;
}

box_pose box_at(double t, int camera_index) {
    // Each camera sees the box at its own phase, so two cameras show different frames.
    const double phase = scene_time(t) + 1.7 * camera_index;
    const auto wave = [phase](double period) {
        return std::sin(2.0 * pi * std::fmod(phase, period) / period);
    };
    // Sideways far enough to leave the view at both ends, nearer and farther, and a slow turn.
    return {1900.0 * wave(6.0), 2300.0 + 700.0 * wave(9.0), 0.35 * wave(5.0)};
}

void box_corners(const box_pose& pose, vec3 (&corners)[8]) {
    const double c = std::cos(pose.yaw_rad);
    const double s = std::sin(pose.yaw_rad);
    for (int i = 0; i < 8; ++i) {
        const double lx = (i & 1 ? 0.5 : -0.5) * box_width_mm;
        const double ly = (i & 2 ? 0.5 : -0.5) * box_height_mm;
        const double lz = (i & 4 ? 0.5 : -0.5) * box_length_mm;
        corners[i] = {pose.x_mm + c * lx + s * lz, camera_height_mm - 0.5 * box_height_mm + ly,
                      pose.z_mm - s * lx + c * lz};
    }
}

vec3 world_to_camera(const vec3& w) {
    const double c = std::cos(camera_pitch_rad);
    const double s = std::sin(camera_pitch_rad);
    return {w.x, c * w.y - s * w.z, s * w.y + c * w.z};
}

vec3 camera_to_world(const vec3& v) {
    const double c = std::cos(camera_pitch_rad);
    const double s = std::sin(camera_pitch_rad);
    return {v.x, c * v.y + s * v.z, -s * v.y + c * v.z};
}

double focal_length_px(int width) {
    return 0.5 * width / std::tan(0.5 * horizontal_fov_rad);
}

bool project(const vec3& p, int width, int height, double& col, double& row) {
    if (!(p.z > 1e-6)) {
        return false;
    }
    const double f = focal_length_px(width);
    col = f * p.x / p.z + 0.5 * width - 0.5;
    row = f * p.y / p.z + 0.5 * height - 0.5;
    return true;
}

}  // namespace model

namespace {

using model::surface;

constexpr int max_side = 65535;                      // rows and columns are 16-bit in a cloud
constexpr int max_channels = 512;                    // what the image library can describe
constexpr std::size_t max_image_bytes = 1ull << 30;  // beyond this a shape is not a camera's
constexpr std::size_t max_cached_pixels = 4u << 20;  // larger sizes render the background per call
constexpr std::size_t max_cached_sizes = 8;
constexpr double amplitude_gain = 9000.0;
constexpr int row_readout_us = 20;  // per-point time: rows are read out one after another

struct look {
    double reflectivity;
    uint8_t bgr[3];
};
constexpr look floor_light{0.80, {172, 172, 165}};
constexpr look floor_dark{0.55, {118, 126, 134}};
constexpr look brick{0.50, {48, 62, 162}};
constexpr look mortar{0.80, {186, 190, 194}};
constexpr look cardboard{0.90, {72, 138, 196}};
constexpr look tape{1.00, {150, 192, 218}};

// Light for the colour image: above, to the left and behind the camera (world, towards the light).
constexpr double light_x = -0.3 / 1.1576;
constexpr double light_y = -1.0 / 1.1576;
constexpr double light_z = -0.5 / 1.1576;

int element_size(int32_t type) {
    static constexpr int sizes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
    return sizes[type & 7];
}

bool valid_size(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= max_side && height <= max_side &&
           std::size_t(width) * std::size_t(height) * 3 * sizeof(float) <= max_image_bytes;
}

// Nearest whole number of a value, clamped to [0, top]; halves round up. Inline
// arithmetic instead of a library call: it runs for every pixel of the box.
template <typename T>
T round_clamped(double v, double top) {
    if (!(v > 0.0)) {
        return T(0);
    }
    return v >= top ? T(top) : T(v + 0.5);
}

// Deterministic per-pixel texture noise in [-1, 1].
double pixel_noise(int row, int col) {
    uint64_t x = (uint64_t(uint32_t(row)) << 32) ^ uint32_t(col) ^ 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return double(x >> 11) * 0x1p-52 - 1.0;
}

// Intensity of light returned from a surface at squared distance range2_mm2. The
// per-pixel work avoids divisions by constants and square roots: the box calls it
// for each of its pixels.
uint16_t amplitude_of(double reflectivity, double cos_incidence, double range2_mm2, double noise) {
    const double a = amplitude_gain * reflectivity * (0.25 + 0.75 * cos_incidence) *
                     (1.0 + 0.05 * noise) / (0.5 + range2_mm2 * 1e-6);
    return round_clamped<uint16_t>(a, 65535.0);
}

inline void colour_of(const look& l, double lambert, double range_mm, double noise, uint8_t* out) {
    const double shade = (0.45 + 0.55 * std::max(0.0, lambert)) *
                         (1.0 - 0.3 * std::min(1.0, range_mm * (1.0 / model::max_range_mm))) *
                         (1.0 + 0.03 * noise);
    for (int i = 0; i < 3; ++i) {
        out[i] = round_clamped<uint8_t>(l.bgr[i] * shade, 255.0);
    }
}

double floor_div(double v, double step) {
    return std::floor(v / step);
}

// Floor and wall as seen by the ray through camera-frame direction (xc, yc, 1).
model::pixel_sample background_pixel(double xc, double yc, int row, int col) {
    const double cp = std::cos(model::camera_pitch_rad);
    const double sp = std::sin(model::camera_pitch_rad);
    const double dy = yc * cp + sp;  // world direction of the ray, per unit of camera z
    const double dz = -yc * sp + cp;
    double depth = std::numeric_limits<double>::infinity();
    surface hit = surface::none;
    if (dy > 0.0) {
        depth = model::camera_height_mm / dy;
        hit = surface::floor;
    }
    if (dz > 0.0) {
        const double s = model::wall_distance_mm / dz;
        if (s < depth && s * dy >= model::camera_height_mm - model::wall_height_mm) {
            depth = s;
            hit = surface::wall;
        }
    }
    model::pixel_sample out;
    if (hit == surface::none || depth > model::max_range_mm) {
        return out;
    }
    const double norm = std::sqrt(xc * xc + yc * yc + 1.0);
    const double range = depth * norm;
    const double noise = pixel_noise(row, col);
    const double xw = depth * xc;
    const look* l = nullptr;
    double cos_incidence = 0.0;
    double lambert = 0.0;
    if (hit == surface::floor) {
        // Half-metre tiles in two shades.
        const auto parity = long(floor_div(xw, 500.0) + floor_div(depth * dz, 500.0)) & 1;
        l = parity ? &floor_dark : &floor_light;
        cos_incidence = dy / norm;
        lambert = -light_y;
    } else {
        // Bricks 400 x 200 mm in courses offset by half a brick, with 16 mm joints.
        const double above_floor = model::camera_height_mm - depth * dy;
        const double course = floor_div(above_floor, 200.0);
        const double along = xw + (long(course) & 1 ? 200.0 : 0.0);
        const bool joint =
            above_floor - course * 200.0 < 16.0 || along - floor_div(along, 400.0) * 400.0 < 16.0;
        l = joint ? &mortar : &brick;
        cos_incidence = dz / norm;
        lambert = -light_z;
    }
    out.hit = hit;
    out.depth_mm = round_clamped<uint16_t>(depth, 65535.0);
    out.amplitude = amplitude_of(l->reflectivity, cos_incidence, range * range, noise);
    colour_of(*l, lambert, range, noise, out.bgr);
    return out;
}

// Ray directions of one image size and, up to a size limit, its background images.
struct background {
    int width = 0;
    int height = 0;
    std::vector<double> ray_x;  // camera-frame x of the ray per unit z, per column
    std::vector<double> ray_y;  // the same for y, per row
    std::vector<float> xyz_x;   // ray_x in single precision, for the XYZ outputs
    std::vector<float> xyz_y;
    bool cached = false;
    std::vector<uint16_t> depth;
    std::vector<uint16_t> amplitude;
    std::vector<uint8_t> bgr;
};

std::shared_ptr<const background> make_background(int width, int height) {
    auto bg = std::make_shared<background>();
    bg->width = width;
    bg->height = height;
    const double f = model::focal_length_px(width);
    bg->ray_x.resize(width);
    bg->ray_y.resize(height);
    for (int c = 0; c < width; ++c) {
        bg->ray_x[c] = (c + 0.5 - 0.5 * width) / f;
    }
    for (int r = 0; r < height; ++r) {
        bg->ray_y[r] = (r + 0.5 - 0.5 * height) / f;
    }
    bg->xyz_x.assign(bg->ray_x.begin(), bg->ray_x.end());
    bg->xyz_y.assign(bg->ray_y.begin(), bg->ray_y.end());
    const std::size_t pixels = std::size_t(width) * height;
    if (pixels <= max_cached_pixels) {
        bg->cached = true;
        bg->depth.resize(pixels);
        bg->amplitude.resize(pixels);
        bg->bgr.resize(pixels * 3);
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const std::size_t i = std::size_t(r) * width + c;
                const model::pixel_sample p = background_pixel(bg->ray_x[c], bg->ray_y[r], r, c);
                bg->depth[i] = p.depth_mm;
                bg->amplitude[i] = p.amplitude;
                std::memcpy(&bg->bgr[i * 3], p.bgr, 3);
            }
        }
    }
    return bg;
}

// Backgrounds are shared by all threads (read-only once made); each thread
// remembers the last one it used so that the lock is taken only on a size change.
std::shared_ptr<const background> background_for(int width, int height) {
    thread_local std::shared_ptr<const background> last;
    if (last && last->width == width && last->height == height) {
        return last;
    }
    // Never destroyed: a camera thread may still render while the process exits.
    static auto* const cache_mutex = new std::mutex;
    static auto* const cache = new std::vector<std::shared_ptr<const background>>;
    {
        std::lock_guard<std::mutex> lock(*cache_mutex);
        for (const auto& bg : *cache) {
            if (bg->width == width && bg->height == height) {
                last = bg;
                return last;
            }
        }
    }
    // Made outside the lock: another size must not wait for this one.
    auto made = make_background(width, height);
    std::lock_guard<std::mutex> lock(*cache_mutex);
    if (cache->size() >= max_cached_sizes) {
        cache->erase(cache->begin());
    }
    cache->push_back(made);
    last = made;
    return last;
}

// Depth of the background at one pixel, 0 where nothing is hit.
uint16_t background_depth(const background& bg, int row, int col) {
    if (bg.cached) {
        return bg.depth[std::size_t(row) * bg.width + col];
    }
    return background_pixel(bg.ray_x[col], bg.ray_y[row], row, col).depth_mm;
}

// The box's columns in one row: [begin, end), values from `offset` in the frame's arrays.
struct box_span {
    int begin = 0;
    int end = 0;
    std::size_t offset = 0;
};

// Everything about one frame beyond the background: the box's pixels where it is in front.
struct frame {
    bool valid = false;
    double t = 0.0;
    int camera = 0;
    int width = 0;
    int height = 0;
    std::shared_ptr<const background> bg;
    int row_begin = 0;
    int row_end = 0;
    std::vector<box_span> spans;  // one per row in [row_begin, row_end)
    std::vector<uint8_t> mask;    // 1 where the box is the nearest surface
    std::vector<uint16_t> depth;
    std::vector<uint16_t> amplitude;
    std::vector<uint8_t> bgr;
};

struct box_face {
    int corners[4];  // cyclic order around the face
    int axis;        // 0 x, 1 y, 2 z of the box's own frame
    double sign;
};
// Corner i has the plus side of x, y, z for bits 0, 1, 2; y plus is the bottom.
constexpr box_face box_faces[6] = {
    {{0, 2, 6, 4}, 0, -1.0}, {{1, 3, 7, 5}, 0, 1.0},  {{0, 1, 5, 4}, 1, -1.0},
    {{2, 3, 7, 6}, 1, 1.0},  {{0, 1, 3, 2}, 2, -1.0}, {{4, 5, 7, 6}, 2, 1.0},
};

// Columns of one image row inside a convex projected quad, or false.
bool quad_columns(const double (&col)[4], const double (&row)[4], int r, int width, int& first,
                  int& last) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const double r0 = std::min(row[i], row[j]);
        const double r1 = std::max(row[i], row[j]);
        if (r < r0 || r > r1) {
            continue;
        }
        double x0 = col[i];
        double x1 = col[j];
        if (row[i] != row[j]) {
            x0 = x1 = col[i] + (r - row[i]) * (col[j] - col[i]) / (row[j] - row[i]);
        }
        lo = std::min({lo, x0, x1});
        hi = std::max({hi, x0, x1});
    }
    if (!(lo <= hi)) {
        return false;
    }
    first = int(std::max(0.0, std::ceil(lo)));
    last = int(std::min(double(width - 1), std::floor(hi)));
    return first <= last;
}

void build_box(frame& f) {
    f.row_begin = f.row_end = 0;
    f.spans.clear();
    f.mask.clear();
    f.depth.clear();
    f.amplitude.clear();
    f.bgr.clear();
    const background& bg = *f.bg;
    const model::box_pose pose = model::box_at(f.t, f.camera);
    model::vec3 corners[8];
    model::box_corners(pose, corners);
    double col[8];
    double row[8];
    for (int i = 0; i < 8; ++i) {
        // The box never comes near the camera; a corner behind it would leave the box undrawn.
        if (!model::project(model::world_to_camera(corners[i]), f.width, f.height, col[i],
                            row[i])) {
            return;
        }
    }
    const double cos_yaw = std::cos(pose.yaw_rad);
    const double sin_yaw = std::sin(pose.yaw_rad);
    const model::vec3 centre{pose.x_mm, model::camera_height_mm - 0.5 * model::box_height_mm,
                             pose.z_mm};
    const double half[3] = {0.5 * model::box_width_mm, 0.5 * model::box_height_mm,
                            0.5 * model::box_length_mm};

    // Faces whose outer side holds the camera, with their planes n . P = k (world).
    struct visible_face {
        const box_face* face;
        model::vec3 n;
        double k;
        double fcol[4];
        double frow[4];
        const look* l;
        double lambert;
        double cos_incidence;
    };
    visible_face faces[6];
    int face_count = 0;
    double row_min = std::numeric_limits<double>::infinity();
    double row_max = -row_min;
    for (const box_face& face : box_faces) {
        model::vec3 n;
        if (face.axis == 0) {
            n = {face.sign * cos_yaw, 0.0, -face.sign * sin_yaw};
        } else if (face.axis == 1) {
            n = {0.0, face.sign, 0.0};
        } else {
            n = {face.sign * sin_yaw, 0.0, face.sign * cos_yaw};
        }
        const double k = n.x * centre.x + n.y * centre.y + n.z * centre.z + half[face.axis];
        if (k >= 0.0) {
            continue;
        }
        visible_face& v = faces[face_count++];
        v.face = &face;
        v.n = n;
        v.k = k;
        for (int i = 0; i < 4; ++i) {
            v.fcol[i] = col[face.corners[i]];
            v.frow[i] = row[face.corners[i]];
            row_min = std::min(row_min, v.frow[i]);
            row_max = std::max(row_max, v.frow[i]);
        }
        v.l = &cardboard;
        v.lambert = n.x * light_x + n.y * light_y + n.z * light_z;
        const model::vec3 middle{centre.x + n.x * half[face.axis], centre.y + n.y * half[face.axis],
                                 centre.z + n.z * half[face.axis]};
        v.cos_incidence =
            -(n.x * middle.x + n.y * middle.y + n.z * middle.z) /
            std::sqrt(middle.x * middle.x + middle.y * middle.y + middle.z * middle.z);
    }
    if (face_count == 0 || row_max < 0.0 || row_min > f.height - 1) {
        return;
    }
    f.row_begin = int(std::max(0.0, std::ceil(row_min)));
    f.row_end = int(std::min(double(f.height - 1), std::floor(row_max))) + 1;
    if (f.row_begin >= f.row_end) {
        f.row_begin = f.row_end = 0;
        return;
    }
    const double cp = std::cos(model::camera_pitch_rad);
    const double sp = std::sin(model::camera_pitch_rad);
    f.spans.resize(f.row_end - f.row_begin);
    for (int r = f.row_begin; r < f.row_end; ++r) {
        int first[6];
        int last[6];
        bool covers[6];
        box_span span{f.width, -1, f.mask.size()};
        for (int i = 0; i < face_count; ++i) {
            covers[i] = quad_columns(faces[i].fcol, faces[i].frow, r, f.width, first[i], last[i]);
            if (covers[i]) {
                span.begin = std::min(span.begin, first[i]);
                span.end = std::max(span.end, last[i] + 1);
            }
        }
        if (span.begin >= span.end) {
            span = {0, 0, f.mask.size()};
            f.spans[r - f.row_begin] = span;
            continue;
        }
        f.spans[r - f.row_begin] = span;
        const std::size_t n = span.end - span.begin;
        f.mask.resize(f.mask.size() + n, 0);
        f.depth.resize(f.depth.size() + n, 0);
        f.amplitude.resize(f.amplitude.size() + n, 0);
        f.bgr.resize(f.bgr.size() + 3 * n, 0);
        // This row's part of the arrays, indexed by column - base.
        const int base = span.begin;
        uint8_t* const mask = f.mask.data() + span.offset;
        uint16_t* const depth = f.depth.data() + span.offset;
        uint16_t* const amplitude = f.amplitude.data() + span.offset;
        uint8_t* const bgr = f.bgr.data() + 3 * span.offset;
        const double* const ray_x = bg.ray_x.data();
        const uint16_t* const behind =
            bg.cached ? bg.depth.data() + std::size_t(r) * f.width : nullptr;
        const double ray_y = bg.ray_y[r];
        const double dy = ray_y * cp + sp;
        const double dz = -ray_y * sp + cp;
        const double ray_y_squared_plus_1 = ray_y * ray_y + 1.0;
        for (int i = 0; i < face_count; ++i) {
            if (!covers[i]) {
                continue;
            }
            const visible_face& v = faces[i];
            // n . d = row_part + n.x * ray_x along the row.
            const double row_part = v.n.y * dy + v.n.z * dz;
            const bool taped = v.face->axis != 0 && !(v.face->axis == 1 && v.face->sign > 0.0);
            for (int c = first[i]; c <= last[i]; ++c) {
                const double xc = ray_x[c];
                const double nd = row_part + v.n.x * xc;
                if (!(nd < 0.0)) {
                    continue;
                }
                const double t = v.k / nd;  // z-depth of the hit
                if (!(t > 0.0) || t > model::max_range_mm) {
                    continue;
                }
                const auto depth_mm = round_clamped<uint16_t>(t, 65535.0);
                const int at = c - base;
                if (mask[at] && depth[at] <= depth_mm) {
                    continue;
                }
                const uint16_t back = behind ? behind[c] : background_depth(bg, r, c);
                if (back != 0 && back <= depth_mm) {
                    continue;
                }
                // Packing tape runs along the middle of the top and over the two ends.
                const look* l = v.l;
                if (taped && std::fabs(cos_yaw * (t * xc - pose.x_mm) -
                                       sin_yaw * (t * dz - pose.z_mm)) < 60.0) {
                    l = &tape;
                }
                // Each face is shaded with the incidence at its centre; colour fades with z-depth.
                const double range2 = t * t * (xc * xc + ray_y_squared_plus_1);
                const double noise = pixel_noise(r, c);
                mask[at] = 1;
                depth[at] = depth_mm;
                amplitude[at] = amplitude_of(l->reflectivity, v.cos_incidence, range2, noise);
                colour_of(*l, v.lambert, t, noise, bgr + 3 * at);
            }
        }
    }
}

const frame& frame_for(double t, int camera_index, int width, int height) {
    // One frame per thread: the renderers of one frame, called one after the other, share it.
    thread_local frame f;
    t = model::scene_time(t);
    if (f.valid && f.t == t && f.camera == camera_index && f.width == width && f.height == height) {
        return f;
    }
    f.valid = false;
    f.t = t;
    f.camera = camera_index;
    f.width = width;
    f.height = height;
    f.bg = background_for(width, height);
    build_box(f);
    f.valid = true;
    return f;
}

const box_span* span_of(const frame& f, int row) {
    if (row < f.row_begin || row >= f.row_end) {
        return nullptr;
    }
    const box_span& s = f.spans[row - f.row_begin];
    return s.begin < s.end ? &s : nullptr;
}

enum class stream_kind { depth, amplitude, colour };

// One row of a stream in its native element type (16-bit, or 3 colour bytes).
void native_row(const frame& f, stream_kind kind, int row, void* out) {
    const background& bg = *f.bg;
    const std::size_t w = f.width;
    const std::size_t first = std::size_t(row) * w;
    if (bg.cached) {
        if (kind == stream_kind::depth) {
            std::memcpy(out, &bg.depth[first], w * 2);
        } else if (kind == stream_kind::amplitude) {
            std::memcpy(out, &bg.amplitude[first], w * 2);
        } else {
            std::memcpy(out, &bg.bgr[first * 3], w * 3);
        }
    } else {
        auto* bytes = static_cast<unsigned char*>(out);
        for (int c = 0; c < f.width; ++c) {
            const model::pixel_sample p = background_pixel(bg.ray_x[c], bg.ray_y[row], row, c);
            if (kind == stream_kind::depth) {
                std::memcpy(bytes + 2 * c, &p.depth_mm, 2);
            } else if (kind == stream_kind::amplitude) {
                std::memcpy(bytes + 2 * c, &p.amplitude, 2);
            } else {
                std::memcpy(bytes + 3 * c, p.bgr, 3);
            }
        }
    }
    const box_span* s = span_of(f, row);
    if (!s) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    for (int c = s->begin; c < s->end; ++c) {
        const std::size_t at = s->offset + (c - s->begin);
        if (!f.mask[at]) {
            continue;
        }
        if (kind == stream_kind::depth) {
            std::memcpy(bytes + 2 * c, &f.depth[at], 2);
        } else if (kind == stream_kind::amplitude) {
            std::memcpy(bytes + 2 * c, &f.amplitude[at], 2);
        } else {
            std::memcpy(bytes + 3 * c, &f.bgr[at * 3], 3);
        }
    }
}

// Half-precision bits of a non-negative value, saturated at the largest finite half.
struct half {
    uint16_t bits;
};
half to_half(double v) {
    if (!(v > 0.0)) {
        return {0};
    }
    if (v >= 65504.0) {
        return {0x7bff};
    }
    int exponent = 0;
    const double mantissa = std::frexp(v, &exponent);  // v = mantissa * 2^exponent, [0.5, 1)
    if (exponent < -13) {
        // Subnormal: units of 2^-24.
        return {uint16_t(std::ldexp(v, 24) + 0.5)};
    }
    // Normal: 1.m * 2^(exponent - 1); rounding may carry into the exponent, which is right.
    const auto bits = int((mantissa * 2.0 - 1.0) * 1024.0 + 0.5);
    return {uint16_t(((exponent - 1 + 15) << 10) + bits)};
}

// A value (already scaled) as element type T: rounded to nearest and saturated.
template <typename T>
T to_element(double v) {
    if constexpr (std::is_same_v<T, half>) {
        return to_half(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        constexpr double lo = double(std::numeric_limits<T>::min());
        constexpr double hi = double(std::numeric_limits<T>::max());
        if (!(v > lo)) {
            return T(lo);
        }
        if (v >= hi) {
            return T(hi);
        }
        return T(v >= 0.0 ? v + 0.5 : v - 0.5);
    }
}

double stream_scale(stream_kind kind, int code) {
    code &= 7;
    if (kind == stream_kind::depth) {
        return code == 0 ? 1.0 / 32.0 : code == 1 ? 1.0 / 64.0 : 1.0;
    }
    if (kind == stream_kind::amplitude) {
        return code == 0 ? 1.0 / 8.0 : code == 1 ? 1.0 / 16.0 : 1.0;
    }
    static constexpr double colour_scales[8] = {1.0,   0.5,         257.0,       128.0,
                                                257.0, 1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0};
    return colour_scales[code];
}

// Converts one native row into element type T with the shape's channel count.
template <typename T>
void convert_row_as(stream_kind kind, const stream_shape& shape, const unsigned char* native,
                    unsigned char* out) {
    const double scale = stream_scale(kind, shape.type);
    const std::size_t channels = shape.channels;
    const auto put = [out](std::size_t index, T value) {
        std::memcpy(out + index * sizeof(T), &value, sizeof(T));
    };
    if (kind != stream_kind::colour) {
        for (int c = 0; c < shape.width; ++c) {
            uint16_t v = 0;
            std::memcpy(&v, native + 2 * c, 2);
            const T element = to_element<T>(v * scale);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                put(c * channels + ch, element);
            }
        }
        return;
    }
    const T full = to_element<T>(255.0 * scale);
    for (int c = 0; c < shape.width; ++c) {
        const unsigned char* bgr = native + 3 * c;
        if (channels < 3) {
            const double grey = 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
            const T element = to_element<T>(round_clamped<int>(grey, 255.0) * scale);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                put(c * channels + ch, element);
            }
            continue;
        }
        for (std::size_t ch = 0; ch < channels; ++ch) {
            put(c * channels + ch, ch < 3 ? to_element<T>(bgr[ch] * scale) : full);
        }
    }
}

void convert_row(stream_kind kind, const stream_shape& shape, const unsigned char* native,
                 unsigned char* out) {
    switch (shape.type & 7) {
        case 0:
            convert_row_as<uint8_t>(kind, shape, native, out);
            break;
        case 1:
            convert_row_as<int8_t>(kind, shape, native, out);
            break;
        case 2:
            convert_row_as<uint16_t>(kind, shape, native, out);
            break;
        case 3:
            convert_row_as<int16_t>(kind, shape, native, out);
            break;
        case 4:
            convert_row_as<int32_t>(kind, shape, native, out);
            break;
        case 5:
            convert_row_as<float>(kind, shape, native, out);
            break;
        case 6:
            convert_row_as<double>(kind, shape, native, out);
            break;
        default:
            convert_row_as<half>(kind, shape, native, out);
            break;
    }
}

void render_stream(stream_kind kind, double t, int camera_index, const stream_shape& shape,
                   void* out) {
    const std::size_t bytes = image_bytes(shape);
    if (bytes == 0 || out == nullptr) {
        return;
    }
    const frame& f = frame_for(t, camera_index, shape.width, shape.height);
    auto* dst = static_cast<unsigned char*>(out);
    const std::size_t row_bytes = bytes / shape.height;
    const bool native = kind == stream_kind::colour ? (shape.type & 7) == 0 && shape.channels == 3
                                                    : (shape.type & 7) == 2 && shape.channels == 1;
    if (native) {
        for (int r = 0; r < shape.height; ++r) {
            native_row(f, kind, r, dst + r * row_bytes);
        }
        return;
    }
    thread_local std::vector<unsigned char> scratch;
    scratch.resize(std::size_t(shape.width) * 3);
    for (int r = 0; r < shape.height; ++r) {
        native_row(f, kind, r, scratch.data());
        convert_row(kind, shape, scratch.data(), dst + r * row_bytes);
    }
}

}  // namespace

namespace model {

pixel_sample sample_pixel(double t, int camera_index, int width, int height, int row, int col) {
    if (!valid_size(width, height) || row < 0 || row >= height || col < 0 || col >= width) {
        return {};
    }
    const frame& f = frame_for(t, camera_index, width, height);
    if (const box_span* s = span_of(f, row); s && col >= s->begin && col < s->end) {
        const std::size_t at = s->offset + (col - s->begin);
        if (f.mask[at]) {
            pixel_sample p;
            p.hit = surface::box;
            p.depth_mm = f.depth[at];
            p.amplitude = f.amplitude[at];
            std::memcpy(p.bgr, &f.bgr[at * 3], 3);
            return p;
        }
    }
    return background_pixel(f.bg->ray_x[col], f.bg->ray_y[row], row, col);
}

}  // namespace model

std::size_t image_bytes(const stream_shape& shape) {
    if (shape.width <= 0 || shape.height <= 0 || shape.width > max_side ||
        shape.height > max_side || shape.channels <= 0 || shape.channels > max_channels) {
        return 0;
    }
    const std::size_t bytes = std::size_t(shape.width) * std::size_t(shape.height) *
                              std::size_t(shape.channels) * element_size(shape.type);
    return bytes > max_image_bytes ? 0 : bytes;
}

void render_depth(double t, int camera_index, const stream_shape& shape, void* out) {
    render_stream(stream_kind::depth, t, camera_index, shape, out);
}

void render_amplitude(double t, int camera_index, const stream_shape& shape, void* out) {
    render_stream(stream_kind::amplitude, t, camera_index, shape, out);
}

void render_rgb(double t, int camera_index, const stream_shape& shape, void* out) {
    render_stream(stream_kind::colour, t, camera_index, shape, out);
}

namespace {

// One image row's XYZ: each pixel's depth along its ray. Adding +0 turns the
// -0 of a pixel left of or above the centre with no hit into 0, and changes
// nothing else.
void xyz_row(const uint16_t* depth, const float* ray_x, float ray_y, int32_t width, float* out) {
    for (int c = 0; c < width; ++c, out += 3) {
        const auto z = float(depth[c]);
        out[0] = z * ray_x[c] + 0.0f;
        out[1] = z * ray_y + 0.0f;
        out[2] = z;
    }
}

// One image row's points from `next` on: one for each pixel with a depth (0 is
// no measurement), with its amplitude (0 without an amplitude row), readout
// time and place. Returns the end of the points written.
TqCloudPoint* cloud_row(const uint16_t* depth, const uint16_t* amplitude, const float* ray_x,
                        float ray_y, int32_t width, int row, uint8_t index, TqCloudPoint* next) {
    const int32_t time = row * row_readout_us;
    for (int c = 0; c < width; ++c) {
        if (depth[c] == 0) {
            continue;
        }
        const auto z = float(depth[c]);
        next->x = z * ray_x[c] + 0.0f;
        next->y = z * ray_y + 0.0f;
        next->z = z;
        next->intensity = amplitude != nullptr ? amplitude[c] : 0u;
        next->time = time;
        next->index = index;
        next->row = uint16_t(row);
        next->col = uint16_t(c);
        ++next;
    }
    return next;
}

}  // namespace

// XYZ of the scene's depth, row by row.
void render_xyz(double t, int camera_index, int32_t width, int32_t height, float* out) {
    if (!valid_size(width, height) || out == nullptr) {
        return;
    }
    const frame& f = frame_for(t, camera_index, width, height);
    thread_local std::vector<uint16_t> depth;
    depth.resize(width);
    for (int r = 0; r < height; ++r) {
        native_row(f, stream_kind::depth, r, depth.data());
        xyz_row(depth.data(), f.bg->xyz_x.data(), f.bg->xyz_y[r], width,
                out + std::size_t(r) * width * 3);
    }
}

void render_point_cloud(double t, int camera_index, int32_t width, int32_t height,
                        std::vector<TqCloudPoint>& out) {
    out.clear();
    if (!valid_size(width, height)) {
        return;
    }
    const frame& f = frame_for(t, camera_index, width, height);
    thread_local std::vector<uint16_t> depth;
    thread_local std::vector<uint16_t> amplitude;
    depth.resize(width);
    amplitude.resize(width);
    // Room for every pixel, written through a pointer, then cut to the points made.
    out.resize(std::size_t(width) * height);
    TqCloudPoint* next = out.data();
    const auto index = uint8_t(camera_index & 0xff);
    for (int r = 0; r < height; ++r) {
        native_row(f, stream_kind::depth, r, depth.data());
        native_row(f, stream_kind::amplitude, r, amplitude.data());
        next = cloud_row(depth.data(), amplitude.data(), f.bg->xyz_x.data(), f.bg->xyz_y[r], width,
                         r, index, next);
    }
    out.resize(std::size_t(next - out.data()));
}

}  // namespace vcam

namespace vcam {

void xyz_from_depth(const uint16_t* depth, int32_t width, int32_t height, float* out) {
    if (!valid_size(width, height) || depth == nullptr || out == nullptr) {
        return;
    }
    const auto bg = background_for(width, height);
    for (int r = 0; r < height; ++r) {
        xyz_row(depth + std::size_t(r) * width, bg->xyz_x.data(), bg->xyz_y[r], width,
                out + std::size_t(r) * width * 3);
    }
}

void point_cloud_from_depth(const uint16_t* depth, const uint16_t* amplitude, int32_t width,
                            int32_t height, int camera_index, std::vector<TqCloudPoint>& out) {
    out.clear();
    if (!valid_size(width, height) || depth == nullptr) {
        return;
    }
    const auto bg = background_for(width, height);
    out.resize(std::size_t(width) * height);
    TqCloudPoint* next = out.data();
    const auto index = uint8_t(camera_index & 0xff);
    for (int r = 0; r < height; ++r) {
        const std::size_t row = std::size_t(r) * width;
        next = cloud_row(depth + row, amplitude != nullptr ? amplitude + row : nullptr,
                         bg->xyz_x.data(), bg->xyz_y[r], width, r, index, next);
    }
    out.resize(std::size_t(next - out.data()));
}

}  // namespace vcam
