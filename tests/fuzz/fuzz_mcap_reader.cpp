// Fuzzes the MCAP reader with whole files: truncated, corrupted and hostile
// ones (huge lengths, bad compression, wrong opcodes, CRC mismatches). The
// file lives in memory (a memfd opened by path, as the reader opens files);
// every message is read twice (the second time after rewind(), selecting one
// topic) and its bytes are handed to the ROS message decoders, which must
// refuse or decode any bytes without reading past them.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mcap_reader.h"
#include "ros_messages.h"

namespace {

fuzz::memory_file& input_file() {
    static fuzz::memory_file file("fuzz-mcap");
    return file;
}

void decode_anything(std::span<const uint8_t> data) {
    recording::image_fields image;
    if (recording::decode_image(data, image)) {
        FUZZ_CHECK(image.data.data() >= data.data() &&
                   image.data.data() + image.data.size() <= data.data() + data.size());
    }
    recording::imu_fields imu;
    recording::decode_imu(data, imu);
    recording::point_cloud_fields cloud;
    recording::decode_point_cloud(data, cloud);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_file().put(data, size);

    recording::mcap_reader reader;
    if (!reader.open(input_file().path())) {
        FUZZ_CHECK(!reader.error().empty());
        return 0;
    }
    recording::message_view message;
    uint64_t messages = 0;
    std::string some_topic;
    while (reader.next(message)) {
        FUZZ_CHECK(message.channel != nullptr);
        FUZZ_CHECK(message.data.size() <= size);
        some_topic = message.channel->topic;
        decode_anything(message.data);
        ++messages;
        // Every message costs at least its 31 bytes in the file, unless a
        // compressed chunk holds it; a bound that stops a runaway loop.
        FUZZ_CHECK(messages <= size * 64 + 1);
    }
    if (!reader.rewind()) {
        return 0;
    }
    reader.select_topics({some_topic});
    while (reader.next(message)) {
        FUZZ_CHECK(message.channel->topic == some_topic);
    }
    return 0;
}
