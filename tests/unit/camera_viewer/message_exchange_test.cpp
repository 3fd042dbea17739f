/*
 * Checks the hand-over of messages from publishers to the network side. Publishing stores a
 * message in the slot of its camera and channel, replacing an older one, and calls the wake
 * function if none is pending; take() empties the slots and arms the wake again. Status events go
 * through a bounded, numbered queue of their own, which new clients can also read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message_exchange.h"

namespace {

shared_message text(const std::string& value) {
    return std::make_shared<const wire_message>(wire_message{value, false});
}

TEST(message_exchange, keeps_only_the_newest_message_per_camera_and_channel) {
    message_exchange exchange(2);
    int wakes = 0;
    exchange.set_wake([&] { ++wakes; });
    std::weak_ptr<const wire_message> replaced;
    {
        // The scope and the move leave the test without a strong reference, so the weak pointer
        // expires as soon as the exchange lets go of the message.
        shared_message first = text("depth 1");
        replaced = first;
        exchange.publish(0, channel::depth, std::move(first));
    }
    exchange.publish(0, channel::depth, text("depth 2"));
    exchange.publish(1, channel::depth, text("other camera"));
    exchange.publish(0, channel::rgb, text("rgb 1"));
    // With 2 cameras the valid indices are 0 and 1, so this message is dropped.
    exchange.publish(2, channel::rgb, text("no such camera"));
    // One wake for the whole batch, and the replaced message is freed at once.
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(replaced.expired());

    std::vector<latest_message> latest;
    std::vector<status_event> events;
    exchange.take(latest, events);
    // The order is by camera and then by channel, not by time of publishing.
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_EQ(latest[0].message->bytes, "depth 2");
    EXPECT_EQ(latest[1].message->bytes, "rgb 1");
    EXPECT_EQ(latest[2].camera, 1);
    EXPECT_TRUE(events.empty());

    // After a take the next publish wakes again; nothing is handed out twice.
    exchange.publish(0, channel::imu, text("imu"));
    EXPECT_EQ(wakes, 2);
    // take() replaces what the vectors held: the three earlier entries are gone afterwards.
    exchange.take(latest, events);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].stream, channel::imu);
}

TEST(message_exchange, keeps_the_latest_status_events_in_order_for_new_clients) {
    message_exchange exchange(1);
    exchange.set_wake([] {});
    // Ten more than fit: sequences start at 1, so 1 to 10 are dropped and 11 is the oldest kept.
    const std::size_t published = max_kept_status_events + 10;
    for (std::size_t i = 1; i <= published; ++i) {
        exchange.publish_event(text(std::to_string(i)));
    }
    const std::vector<status_event> kept = exchange.kept_events();
    ASSERT_EQ(kept.size(), max_kept_status_events);
    EXPECT_EQ(kept.front().sequence, 11u);
    EXPECT_EQ(kept.front().message->bytes, "11");
    EXPECT_EQ(kept.back().sequence, published);

    std::vector<latest_message> latest;
    std::vector<status_event> events;
    exchange.take(latest, events);
    ASSERT_EQ(events.size(), max_kept_status_events);  // bounded for a stalled network thread
    EXPECT_EQ(events.back().message->bytes, std::to_string(published));
}

}  // namespace
