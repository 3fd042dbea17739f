// One HTTP connection of the viewer (network thread only): reads a request
// within the size and time bounds, applies the access rules, hands the
// request to its route (routes.h) or upgrades it to the WebSocket stream, and
// writes the answers the routes give, with the headers every answer carries.
// One request at a time: the next is read once the answer is written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server_state.h"

using request_type = http::request<http::string_body>;
using response_type = http::response<http::string_body>;

// How an answer goes back: the request's HTTP version and whether the
// connection stays open after it. Routes that answer later keep a copy.
struct reply_form {
    unsigned version = http_1_1;
    bool keep_alive = false;
};

class http_session : public std::enable_shared_from_this<http_session> {
  public:
    http_session(web_server::state& server, tcp::socket socket);

    // Reads the next request (with its own deadline).
    void read_next();

    // The answers a route gives; each is written, then the next request read
    // (or the connection closed).
    std::shared_ptr<response_type> make_response(http::status status, reply_form form);
    void send(std::shared_ptr<response_type> response);
    void send_error(http::status status, reply_form form, const std::string& reason);
    void send_json(std::string body, reply_form form);
    // A recording's file at `path` as an attachment named `name`, piece by
    // piece; 404 when it is gone.
    void send_file(const std::string& path, const std::string& name, reply_form form);

    // For routes that answer from another thread: post the answer here.
    net::any_io_executor executor() { return stream_.get_executor(); }

    web_server::state& server() { return server_; }

  private:
    void on_read(beast::error_code ec);
    void handle(request_type request);
    template <typename Body>
    void decorate(http::response<Body>& response, bool keep_alive);
    void send_file_piece(std::shared_ptr<http::response<http::file_body>> response,
                         std::shared_ptr<http::response_serializer<http::file_body>> serializer);
    void close();

    web_server::state& server_;
    std::unique_ptr<connection_slot> slot_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool set_cookie_ = false;
};
