// One browser's WebSocket at /stream (network thread only): the camera list,
// the kept and new status events, IMU batches, and the newest frame of each
// camera's channel. Every client has at most one unsent message per camera and
// channel, a newer one replaces it, and at most max_frames_in_flight frames
// per channel on their way (sent, not yet acknowledged): a slow client sees
// fewer frames, never older ones.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "server_state.h"

class ws_session : public std::enable_shared_from_this<ws_session> {
  public:
    ws_session(web_server::state& server, std::unique_ptr<connection_slot> slot,
               tcp::socket socket);

    // Accepts the upgrade `request` and starts reading and writing.
    void run(http::request<http::string_body> request);

    // The newest message of a channel: replaces one not yet sent.
    void offer(const latest_message& latest);
    // A status event, unless this client already has it.
    void offer_event(const status_event& event);

  private:
    void on_accept(beast::error_code ec);
    void read_next();
    shared_message pick_next();
    void write_next();

    web_server::state& server_;
    std::unique_ptr<connection_slot> slot_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer incoming_;
    std::vector<shared_message> slots_;
    std::vector<int> in_flight_;  // frames sent and not yet acknowledged, per slot
    std::deque<shared_message> control_;
    std::deque<shared_message> imu_;
    std::size_t next_slot_ = 0;
    uint64_t last_event_ = 0;
    bool open_ = false;
    bool writing_ = false;
};
