// camera_recorder's HTTP server for its health: GET /metrics (the Prometheus
// text format) and GET /healthz (200 while every camera delivers, 503 when
// one has stopped), on one network thread of its own (Boost.Beast), behind
// the viewer's access rules: on 127.0.0.1 and ::1 the Host header must name
// this server and no token is needed; on any other address every request
// needs the access token (query parameter "token", the cookie, or an
// "Authorization: Bearer" header). Its methods are called by the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "metrics_page.h"

class metrics_server {
  public:
    // Called on the network thread for each request.
    using page_source = std::function<std::string()>;
    using health_source = std::function<health_answer()>;

    metrics_server(page_source metrics, health_source health);
    ~metrics_server();
    metrics_server(const metrics_server&) = delete;
    metrics_server& operator=(const metrics_server&) = delete;

    // Binds `host` (an IP address) and `port` (0: the system's choice). An
    // empty `token` means none is needed (loopback only). False with a reason.
    bool listen(const std::string& host, uint16_t port, const std::string& token,
                std::string& error);
    // The port actually bound.
    uint16_t port() const;
    // Starts the network thread.
    void start();
    // Closes every connection and ends the network thread; safe twice.
    void stop();

    struct state;

  private:
    std::shared_ptr<state> state_;
};
