#include "ws_session.h"

#include <algorithm>
#include <string>

ws_session::ws_session(web_server::state& server, std::unique_ptr<connection_slot> slot,
                       tcp::socket socket)
    : server_(server),
      slot_(std::move(slot)),
      ws_(std::move(socket)),
      slots_(server.feeds.size() * channel_count),
      in_flight_(slots_.size(), 0) {}

void ws_session::run(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, server_name);
    }));
    // The page sends acknowledgements only; anything larger ends it.
    ws_.read_message_max(4096);
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void ws_session::offer(const latest_message& latest) {
    if (latest.stream == channel::imu) {
        // IMU batches queue (a few seconds' worth) so the plot has no gaps.
        imu_.push_back(latest.message);
        if (imu_.size() > max_waiting_imu_batches) {
            imu_.pop_front();
        }
        write_next();
        return;
    }
    slots_[std::size_t(latest.camera) * channel_count + static_cast<int>(latest.stream)] =
        latest.message;
    write_next();
}

void ws_session::offer_event(const status_event& event) {
    if (event.sequence <= last_event_) {
        return;  // already sent with the kept events
    }
    last_event_ = event.sequence;
    control_.push_back(event.message);
    if (control_.size() > max_waiting_events_per_client) {
        control_.pop_front();  // a client that reads nothing loses the oldest
    }
    write_next();
}

void ws_session::on_accept(beast::error_code ec) {
    if (ec) {
        return;
    }
    open_ = true;
    server_.clients.push_back(weak_from_this());
    server_.exchange.set_client_count(server_.clients.size());
    control_.push_back(std::make_shared<const wire_message>(wire_message{server_.hello, false}));
    for (const status_event& event : server_.exchange.kept_events()) {
        offer_event(event);
    }
    read_next();
    write_next();
}

// The client acknowledges each frame it has drawn (or dropped): "ack
// CAMERA CHANNEL". Anything else is ignored.
void ws_session::read_next() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->open_ = false;
            return;
        }
        int camera = 0;
        int stream = 0;
        const std::string text = beast::buffers_to_string(self->incoming_.data());
        self->incoming_.clear();
        if (parse_ack(text, camera, stream) && std::size_t(camera) < self->server_.feeds.size()) {
            int& in_flight = self->in_flight_[std::size_t(camera) * channel_count + stream];
            in_flight = std::max(0, in_flight - 1);
            self->write_next();
        }
        self->read_next();
    });
}

// Control messages first, then the channels in turn, so one busy channel
// cannot starve the others. A frame channel waits while the client has not
// yet acknowledged `max_frames_in_flight` of its frames: its newest frame
// waits here, where a newer one replaces it, instead of queueing in socket
// buffers.
shared_message ws_session::pick_next() {
    for (std::deque<shared_message>* queue : {&control_, &imu_}) {
        if (!queue->empty()) {
            shared_message message = std::move(queue->front());
            queue->pop_front();
            return message;
        }
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const std::size_t index = (next_slot_ + i) % slots_.size();
        if (!slots_[index]) {
            continue;
        }
        if (slots_[index]->binary) {
            if (in_flight_[index] >= max_frames_in_flight) {
                continue;
            }
            ++in_flight_[index];
        }
        next_slot_ = index + 1;
        shared_message message = std::move(slots_[index]);
        slots_[index].reset();
        return message;
    }
    return nullptr;
}

void ws_session::write_next() {
    if (!open_ || writing_) {
        return;
    }
    shared_message message = pick_next();
    if (!message) {
        return;
    }
    writing_ = true;
    ws_.binary(message->binary);
    ws_.async_write(net::buffer(message->bytes),
                    [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec) {
                            self->open_ = false;
                            return;
                        }
                        self->write_next();
                    });
}
