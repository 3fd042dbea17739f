// The queue between the library's threads and the writer: bounded in bytes
// and items, log times that never go backwards, and a close that drains.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_queue.h"

namespace {

using recording::frame_queue;
using recording::queue_item;

using namespace std::chrono_literals;

std::atomic<uint64_t> fake_time{0};
uint64_t next_time() {
    return fake_time += 10;
}

queue_item item_of(std::size_t bytes, uint32_t sequence = 0) {
    queue_item item;
    item.type = queue_item::kind::imu;
    item.bytes = bytes;
    item.sequence = sequence;
    return item;
}

TEST(FrameQueue, RefusesWhatExceedsItsBytesOrItems) {
    frame_queue queue(1000, 3, next_time);
    EXPECT_TRUE(queue.has_room(1000));
    EXPECT_FALSE(queue.has_room(1001));
    EXPECT_TRUE(queue.push(item_of(600)));
    EXPECT_FALSE(queue.has_room(401));
    EXPECT_FALSE(queue.push(item_of(401)));
    EXPECT_TRUE(queue.push(item_of(300)));
    EXPECT_TRUE(queue.push(item_of(100)));
    EXPECT_FALSE(queue.push(item_of(0)));  // the item limit
    EXPECT_EQ(queue.queued_bytes(), 1000u);

    queue_item out;
    ASSERT_EQ(queue.pop(out, 0ms), frame_queue::pop_result::item);
    EXPECT_EQ(out.bytes, 600u);
    EXPECT_TRUE(queue.push(item_of(500)));
}

// A refused frame's buffers come back as the next spare: dropping costs no
// allocation, and written frames are reused the same way.
TEST(FrameQueue, ReusesTheBuffersOfDroppedAndWrittenFrames) {
    frame_queue queue(10, 4, next_time);
    queue_item big = item_of(11);
    big.type = queue_item::kind::frame;
    big.frame = queue.spare_frame();
    recording::recorded_frame* const buffers = big.frame.get();
    EXPECT_FALSE(queue.push(std::move(big)));
    EXPECT_EQ(queue.spare_frame().get(), buffers);

    auto written = std::make_unique<recording::recorded_frame>();
    recording::recorded_frame* const written_buffers = written.get();
    queue.recycle(std::move(written));
    EXPECT_EQ(queue.spare_frame().get(), written_buffers);
}

// Producers on several threads: the items come out with log times in the
// order they went in, and close() lets the consumer drain and finish.
TEST(FrameQueue, LogTimesFollowTheQueueOrderAcrossProducers) {
    frame_queue queue(1 << 20, 1 << 16, next_time);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&queue, p] {
            for (uint32_t i = 0; i < 500; ++i) {
                queue_item item = item_of(1, i);
                item.camera = p;
                ASSERT_TRUE(queue.push(std::move(item)));
            }
        });
    }
    std::vector<uint32_t> last(4, 0);
    std::vector<int> counts(4, 0);
    uint64_t last_time = 0;
    std::thread consumer([&] {
        queue_item item;
        for (;;) {
            const auto result = queue.pop(item, 1000ms);
            if (result == frame_queue::pop_result::finished) {
                break;
            }
            ASSERT_EQ(result, frame_queue::pop_result::item);
            EXPECT_GT(item.log_time, last_time);
            last_time = item.log_time;
            if (counts[item.camera] > 0) {
                EXPECT_EQ(item.sequence, last[item.camera] + 1);
            }
            last[item.camera] = item.sequence;
            ++counts[item.camera];
        }
    });
    for (auto& producer : producers) {
        producer.join();
    }
    queue.close();
    consumer.join();
    EXPECT_EQ(counts, std::vector<int>(4, 500));
    EXPECT_FALSE(queue.push(item_of(1)));
}

TEST(FrameQueue, PopTimesOutWhenNothingCame) {
    frame_queue queue(10, 10, next_time);
    queue_item item;
    EXPECT_EQ(queue.pop(item, 1ms), frame_queue::pop_result::timeout);
}

}  // namespace
