/*
 * Converts image, IMU and point cloud messages to and from CDR bytes and supplies their schema
 * texts. An encode function fills its output through cdr_writer, and the matching decode function
 * takes the same fields in the same order through cdr_reader. That order is also the order of the
 * schema text, so a changed field has to change in all three places. The reader remembers its
 * first failure, which lets the decoders read straight on and ask ok() at the end.
 */
#include "ros_messages.h"

#include <cstring>
#include <limits>

namespace recording {

namespace {

// ROS 2's encapsulation header: CDR, little-endian, no options.
constexpr uint8_t cdr_le_header[4] = {0x00, 0x01, 0x00, 0x00};

// Writes CDR: every primitive aligned to its size, counted from the end of
// the encapsulation header.
class cdr_writer {
  public:
    // Replaces whatever the buffer held but keeps its capacity, so a scratch buffer can be reused
    // and a reserve made before this constructor still counts.
    explicit cdr_writer(std::vector<uint8_t>& out) : out_(out) {
        out_.assign(std::begin(cdr_le_header), std::end(cdr_le_header));
    }
    template <typename T>
    void put(T value) {
        // The padding has to go in before the offset is taken. The bytes are copied in the host's
        // order, so they agree with the header on a little-endian host.
        align(sizeof(T));
        const std::size_t at = out_.size();
        out_.resize(at + sizeof(T));
        std::memcpy(out_.data() + at, &value, sizeof(T));
    }
    // Length including the terminating NUL, the bytes, the NUL.
    void put_string(std::string_view text) {
        // For example "rgb8" is written as the length 5, four characters and a zero byte.
        put<uint32_t>(static_cast<uint32_t>(text.size() + 1));
        out_.insert(out_.end(), text.begin(), text.end());
        out_.push_back(0);
    }
    void put_bytes(std::span<const uint8_t> bytes) {
        put<uint32_t>(static_cast<uint32_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void put_time(ros_time time) {
        put<int32_t>(time.sec);
        put<uint32_t>(time.nanosec);
    }

  private:
    void align(std::size_t size) {
        // With 5 bytes after the header and a size of 4, (4 - 5 % 4) % 4 gives 3 zero bytes. With
        // 8 bytes the outer modulo turns 4 into 0, so an aligned position gets no padding.
        const std::size_t position = out_.size() - sizeof(cdr_le_header);
        out_.resize(out_.size() + (size - position % size) % size, 0);
    }
    std::vector<uint8_t>& out_;
};

// Reads CDR with bounds checks; after the first failure ok() stays false.
class cdr_reader {
  public:
    explicit cdr_reader(std::span<const uint8_t> message) : data_(message) {
        // Only the first two header bytes are compared; the two option bytes are ignored. For a
        // message shorter than 4 bytes position_ lies past the end, but ok_ is then false and
        // take() refuses before using it.
        ok_ = message.size() >= 4 && message[0] == 0x00 && message[1] == 0x01;
        position_ = 4;
    }
    template <typename T>
    T get() {
        T value{};
        // A failed align makes the take after it fail as well, so the caller gets a zero value.
        // take() has already moved position_ past the value, hence the subtraction when copying.
        align(sizeof(T));
        if (take(sizeof(T))) {
            std::memcpy(&value, data_.data() + position_ - sizeof(T), sizeof(T));
        }
        return value;
    }
    std::string_view get_string() {
        const auto length = get<uint32_t>();
        // A length of 0 is accepted as an empty string, even without the NUL. It is also what
        // get() returns after a failure, and then ok_ stays false.
        if (length == 0 || !take(length)) {
            ok_ = ok_ && length == 0;
            return {};
        }
        // The view points into the message bytes, so it is valid only as long as they are.
        const char* text = reinterpret_cast<const char*>(data_.data() + position_ - length);
        // The length counts the terminating NUL, which is not part of the text.
        return {text, text[length - 1] == '\0' ? length - 1 : length};
    }
    std::span<const uint8_t> get_bytes() {
        const auto length = get<uint32_t>();
        if (!take(length)) {
            return {};
        }
        // A view into the message, not a copy.
        return data_.subspan(position_ - length, length);
    }
    ros_time get_time() {
        ros_time time;
        time.sec = get<int32_t>();
        time.nanosec = get<uint32_t>();
        return time;
    }
    bool ok() const { return ok_; }
    // Gives 0 after a failure, so a size check against it rejects any count above zero.
    std::size_t remaining() const { return ok_ ? data_.size() - position_ : 0; }

  private:
    void align(std::size_t size) {
        // The same rule as in cdr_writer, counted from behind the 4 header bytes. The skipped
        // bytes are not examined.
        const std::size_t padding = (size - (position_ - 4) % size) % size;
        take(padding);
    }
    bool take(std::size_t count) {
        // While ok_ holds, position_ is at most the data size, so the subtraction cannot wrap.
        // Comparing with what remains also avoids an overflow of position_ + count for a huge
        // length from a damaged message.
        if (!ok_ || count > data_.size() - position_) {
            ok_ = false;
            return false;
        }
        position_ += count;
        return true;
    }
    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
    bool ok_ = false;
};

// The definitions that all three message types need, each after a separator line. Being constexpr,
// it is ready before the strings below are built from it at startup.
constexpr std::string_view header_dependencies =
    "================================================================================\n"
    "MSG: std_msgs/Header\n"
    "builtin_interfaces/Time stamp\n"
    "string frame_id\n"
    "================================================================================\n"
    "MSG: builtin_interfaces/Time\n"
    "int32 sec\n"
    "uint32 nanosec\n";

const std::string image_text = std::string(
                                   "std_msgs/Header header\n"
                                   "uint32 height\n"
                                   "uint32 width\n"
                                   "string encoding\n"
                                   "uint8 is_bigendian\n"
                                   "uint32 step\n"
                                   "uint8[] data\n") +
                               std::string(header_dependencies);

// A quaternion is listed as x, y, z, w and encode_imu writes the orientation values in array
// order, so the array has to hold them in that order.
const std::string imu_text =
    std::string(
        "std_msgs/Header header\n"
        "geometry_msgs/Quaternion orientation\n"
        "float64[9] orientation_covariance\n"
        "geometry_msgs/Vector3 angular_velocity\n"
        "float64[9] angular_velocity_covariance\n"
        "geometry_msgs/Vector3 linear_acceleration\n"
        "float64[9] linear_acceleration_covariance\n") +
    std::string(header_dependencies) +
    "================================================================================\n"
    "MSG: geometry_msgs/Quaternion\n"
    "float64 x\n"
    "float64 y\n"
    "float64 z\n"
    "float64 w\n"
    "================================================================================\n"
    "MSG: geometry_msgs/Vector3\n"
    "float64 x\n"
    "float64 y\n"
    "float64 z\n";

// The lines with "=" define constants and take no bytes in a message; encode_point_cloud writes
// only name, offset, datatype and count for a field.
const std::string point_cloud_text =
    std::string(
        "std_msgs/Header header\n"
        "uint32 height\n"
        "uint32 width\n"
        "sensor_msgs/PointField[] fields\n"
        "bool is_bigendian\n"
        "uint32 point_step\n"
        "uint32 row_step\n"
        "uint8[] data\n"
        "bool is_dense\n") +
    std::string(header_dependencies) +
    "================================================================================\n"
    "MSG: sensor_msgs/PointField\n"
    "uint8 INT8 = 1\n"
    "uint8 UINT8 = 2\n"
    "uint8 INT16 = 3\n"
    "uint8 UINT16 = 4\n"
    "uint8 INT32 = 5\n"
    "uint8 UINT32 = 6\n"
    "uint8 FLOAT32 = 7\n"
    "uint8 FLOAT64 = 8\n"
    "string name\n"
    "uint32 offset\n"
    "uint8 datatype\n"
    "uint32 count\n";

}  // namespace

ros_time ros_time_from_microseconds(int64_t microseconds) {
    int64_t seconds = microseconds / 1'000'000;
    int64_t rest = microseconds % 1'000'000;
    // Division truncates toward zero, but the nanoseconds are unsigned. For -1 microsecond,
    // seconds is 0 and rest is -1; this turns them into -1 second and 999'999 microseconds, that
    // is 999'999'000 ns.
    if (rest < 0) {
        rest += 1'000'000;
        seconds -= 1;
    }
    // Times outside the 32-bit seconds are clamped to the nearest end instead of wrapping.
    // 999'999'000 is the largest nanosecond part that whole microseconds can give.
    if (seconds > std::numeric_limits<int32_t>::max()) {
        return {std::numeric_limits<int32_t>::max(), 999'999'000};
    }
    if (seconds < std::numeric_limits<int32_t>::min()) {
        return {std::numeric_limits<int32_t>::min(), 0};
    }
    return {static_cast<int32_t>(seconds), static_cast<uint32_t>(rest * 1000)};
}

int64_t microseconds_from_ros_time(ros_time time) {
    // Nanoseconds below a full microsecond are cut off. Negative times come back right: -1 s with
    // 999'999'000 ns gives -1'000'000 + 999'999 = -1.
    return static_cast<int64_t>(time.sec) * 1'000'000 + time.nanosec / 1000;
}

void encode_image(const image_fields& image, std::vector<uint8_t>& out) {
    // The extra 128 bytes are room for the header and the small fields, to avoid growing the
    // buffer; longer strings only cost a reallocation.
    out.reserve(image.data.size() + 128);
    cdr_writer cdr(out);
    cdr.put_time(image.stamp);
    cdr.put_string(image.frame_id);
    cdr.put<uint32_t>(image.height);
    cdr.put<uint32_t>(image.width);
    cdr.put_string(image.encoding);
    cdr.put<uint8_t>(image.is_bigendian);
    cdr.put<uint32_t>(image.step);
    cdr.put_bytes(image.data);
}

// After a failure the remaining fields get zero or empty values, so `image` is meaningful only
// when this returns true.
bool decode_image(std::span<const uint8_t> message, image_fields& image) {
    cdr_reader cdr(message);
    image.stamp = cdr.get_time();
    image.frame_id = cdr.get_string();
    image.height = cdr.get<uint32_t>();
    image.width = cdr.get<uint32_t>();
    image.encoding = cdr.get_string();
    image.is_bigendian = cdr.get<uint8_t>();
    image.step = cdr.get<uint32_t>();
    image.data = cdr.get_bytes();
    return cdr.ok();
}

void encode_imu(const imu_fields& imu, std::vector<uint8_t>& out) {
    cdr_writer cdr(out);
    cdr.put_time(imu.stamp);
    cdr.put_string(imu.frame_id);
    // These arrays have a fixed length in the schema, so their values follow one another without a
    // count in front. The first put<double> aligns to 8 bytes after the frame id.
    for (std::span<const double> values :
         {std::span<const double>(imu.orientation),
          std::span<const double>(imu.orientation_covariance),
          std::span<const double>(imu.angular_velocity),
          std::span<const double>(imu.angular_velocity_covariance),
          std::span<const double>(imu.linear_acceleration),
          std::span<const double>(imu.linear_acceleration_covariance)}) {
        for (double value : values) {
            cdr.put<double>(value);
        }
    }
}

bool decode_imu(std::span<const uint8_t> message, imu_fields& imu) {
    cdr_reader cdr(message);
    imu.stamp = cdr.get_time();
    imu.frame_id = cdr.get_string();
    // The spans refer to the arrays inside `imu`, so assigning to `value` below fills the caller's
    // struct.
    for (std::span<double> values :
         {std::span<double>(imu.orientation), std::span<double>(imu.orientation_covariance),
          std::span<double>(imu.angular_velocity),
          std::span<double>(imu.angular_velocity_covariance),
          std::span<double>(imu.linear_acceleration),
          std::span<double>(imu.linear_acceleration_covariance)}) {
        for (double& value : values) {
            value = cdr.get<double>();
        }
    }
    return cdr.ok();
}

void encode_point_cloud(const point_cloud_fields& cloud, std::vector<uint8_t>& out) {
    out.reserve(cloud.data.size() + 256);
    cdr_writer cdr(out);
    cdr.put_time(cloud.stamp);
    cdr.put_string(cloud.frame_id);
    cdr.put<uint32_t>(cloud.height);
    cdr.put<uint32_t>(cloud.width);
    // A sequence starts with its element count; the decoder relies on it to know how many fields
    // to read.
    cdr.put<uint32_t>(static_cast<uint32_t>(cloud.fields.size()));
    for (const point_field& field : cloud.fields) {
        cdr.put_string(field.name);
        cdr.put<uint32_t>(field.offset);
        cdr.put<uint8_t>(field.datatype);
        cdr.put<uint32_t>(field.count);
    }
    cdr.put<uint8_t>(cloud.is_bigendian ? 1 : 0);
    cdr.put<uint32_t>(cloud.point_step);
    cdr.put<uint32_t>(cloud.row_step);
    cdr.put_bytes(cloud.data);
    cdr.put<uint8_t>(cloud.is_dense ? 1 : 0);
}

bool decode_point_cloud(std::span<const uint8_t> message, point_cloud_fields& cloud) {
    cdr_reader cdr(message);
    cloud.stamp = cdr.get_time();
    cloud.frame_id = cdr.get_string();
    cloud.height = cdr.get<uint32_t>();
    cloud.width = cdr.get<uint32_t>();
    // The 13 bytes of the check below are 4 for the name's length, 4 for the offset, 1 for the
    // datatype and 4 for the count. With 130 bytes left, a count of 10 passes and 11 is rejected
    // before anything is stored.
    const auto field_count = cdr.get<uint32_t>();
    cloud.fields.clear();
    // Each field takes at least 13 bytes, so a count beyond that is damage.
    if (field_count > cdr.remaining() / 13) {
        return false;
    }
    // The ok() test ends the loop at the first damaged field instead of adding empty ones up to
    // the count.
    for (uint32_t i = 0; i < field_count && cdr.ok(); ++i) {
        point_field field;
        field.name = cdr.get_string();
        field.offset = cdr.get<uint32_t>();
        field.datatype = cdr.get<uint8_t>();
        field.count = cdr.get<uint32_t>();
        cloud.fields.push_back(field);
    }
    cloud.is_bigendian = cdr.get<uint8_t>() != 0;
    cloud.point_step = cdr.get<uint32_t>();
    cloud.row_step = cdr.get<uint32_t>();
    cloud.data = cdr.get_bytes();
    cloud.is_dense = cdr.get<uint8_t>() != 0;
    return cdr.ok();
}

// The view refers to a string that lives as long as the program, so callers may keep it; the same
// holds for the two functions below.
std::string_view image_schema_text() {
    return image_text;
}
std::string_view imu_schema_text() {
    return imu_text;
}
std::string_view point_cloud_schema_text() {
    return point_cloud_text;
}

}  // namespace recording
