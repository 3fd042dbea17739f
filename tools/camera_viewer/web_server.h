// The viewer's HTTP and WebSocket server (Boost.Beast on one network thread):
// binds, accepts, hands what the cameras publish to every client, and stops.
// The connections are http_session (requests, routed to the files of
// routes.h: the page's own files, the snapshot and recording requests) and
// ws_session (the frame stream at /stream). Its methods are called by the
// main thread; everything else runs on the network thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_feed.h"
#include "message_exchange.h"
#include "page_files.h"
#include "recording_control.h"

// Bounds on what a client may send or hold.
inline constexpr std::uint32_t max_request_header_bytes = 8 * 1024;
inline constexpr std::uint64_t max_request_body_bytes = 1024;
inline constexpr std::size_t max_connections = 64;
inline constexpr std::size_t max_waiting_events_per_client = 512;
inline constexpr std::size_t max_waiting_imu_batches = 100;
// Frames of one camera's channel a client may have unacknowledged.
inline constexpr int max_frames_in_flight = 2;

struct server_settings {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;
    std::string token;  // empty: no token needed
};

class web_server {
  public:
    web_server(page_files files, std::vector<camera_feed*> feeds, message_exchange& exchange,
               recording_control& recordings);
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    // Binds and listens. False with a reason (address not usable, port taken).
    bool listen(const server_settings& settings, std::string& error);
    // The port actually bound (the system's choice for port 0).
    uint16_t port() const;
    // Starts the network thread.
    void start();
    // Closes every connection and ends the network thread; safe twice.
    void stop();

    struct state;

  private:
    std::shared_ptr<state> state_;
};
