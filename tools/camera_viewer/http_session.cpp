/*
 * Runs one client connection as a chain of asynchronous steps: read_next() reads a request,
 * on_read() sorts out failures, handle() checks access and picks a route, and the answer leaves
 * through send() or send_file(). Once an answer is written in full and the connection is kept
 * alive, the next read begins, so requests are answered one at a time and in order. Each pending
 * operation holds a shared pointer to the session, which must therefore be owned by a shared_ptr
 * before read_next() is called. An upgrade on /stream leaves the chain: socket and slot move to a
 * ws_session.
 */
#include "http_session.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "access_control.h"
#include "console.h"
#include "routes.h"
#include "ws_session.h"

namespace {

// Bounds one whole request read, one send() or one piece of a file. The read's deadline also
// covers the wait for the next request, so an idle kept-alive connection ends after 30 seconds.
constexpr auto request_timeout = std::chrono::seconds(30);

}  // namespace

http_session::http_session(web_server::state& server, tcp::socket socket)
    : server_(server),
      slot_(std::make_unique<connection_slot>(server)),
      stream_(std::move(socket)) {}

void http_session::read_next() {
    // A Beast parser reads a single message, so each request gets a new one, with its limits set
    // again. buffer_ is kept, because it may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(max_request_header_bytes);
    parser_->body_limit(max_request_body_bytes);
    stream_.expires_after(request_timeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void http_session::on_read(beast::error_code ec) {
    // The client has gone or the deadline has passed, so there is nobody to answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset) {
        close();
        return;
    }
    if (ec) {
        // A request that cannot be read is answered and the connection
        // closed; other clients never notice.
        const http::status status =
            ec == http::error::header_limit ? http::status::request_header_fields_too_large
            : ec == http::error::body_limit ? http::status::payload_too_large
                                            : http::status::bad_request;
        // With no complete request to take them from, the version is fixed at 1.1 and keep-alive
        // is off: after a parse error the start of a next request cannot be found in the stream.
        send_error(status, {http_1_1, false}, ec.message());
        return;
    }
    handle(parser_->release());
}

void http_session::handle(request_type request) {
    const reply_form form{request.version(), request.keep_alive()};
    // These views point into the request's own storage, so the request must stay in place while
    // target, path, host or credentials are in use.
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view host(request[http::field::host].data(),
                                request[http::field::host].size());
    const request_credentials credentials{
        target,
        std::string_view(request[http::field::cookie].data(), request[http::field::cookie].size()),
        host,
        std::string_view(request[http::field::origin].data(), request[http::field::origin].size())};
    const access_decision decision =
        decide_access(credentials, server_.token, server_.allowed_hosts);
    if (decision == access_decision::forbidden) {
        // Printed once per server, and only when the host is what the rules refuse; other refusals
        // leave the flag unset.
        if (!server_.host_refusal_reported && !host_allowed(host, server_.allowed_hosts)) {
            server_.host_refusal_reported = true;
            print_line(std::cerr, host_refusal_note(host, server_.allowed_hosts));
        }
        send_error(http::status::forbidden, form,
                   server_.token.empty() ? "this server answers requests for its own "
                                           "address only"
                                         : "an access token is needed: open the URL "
                                           "camera_viewer printed at start");
        return;
    }
    // Must be set before a route builds its answer, since decorate() reads it.
    set_cookie_ = decision == access_decision::allowed_set_cookie;
    // Without a '?' find() gives npos and min() keeps the whole target; "/metrics?x=1" is cut at 8
    // to "/metrics".
    const std::string_view path = target.substr(0, std::min(target.find('?'), target.size()));

    if (websocket::is_upgrade(request)) {
        if (path != "/stream") {
            send_error(http::status::not_found, {form.version, false}, "no such stream");
            return;
        }
        stream_.expires_never();
        // From here slot_ and the socket belong to the new session. Nothing more may be read or
        // sent here, and this session ends when its last handler lets go of it.
        auto session =
            std::make_shared<ws_session>(server_, std::move(slot_), stream_.release_socket());
        session->run(std::move(request));
        return;
    }
    if (path == "/api/snapshot") {
        serve_snapshot_request(*this, request);
        return;
    }
    if (path.starts_with("/api/snapshot/") && request.method() == http::verb::get) {
        // The prefix is 14 characters long, so "/api/snapshot/ab" passes on "ab". Methods other
        // than GET fall through to the 404 below.
        serve_snapshot_file(*this, request, path.substr(14));
        return;
    }
    if (path == "/api/recording" || path.starts_with("/api/recording/")) {
        // Here 14 is the length without the slash: the rest is empty for the bare path, or begins
        // with '/'.
        serve_recording_request(*this, request, path.substr(14));
        return;
    }
    // Stops unknown API paths from reaching the page files.
    if (path.starts_with("/api/")) {
        send_error(http::status::not_found, form, "no such request");
        return;
    }
    if (path == "/metrics" || path == "/healthz") {
        serve_health(*this, request, path);
        return;
    }
    serve_page_file(*this, request);
}

std::shared_ptr<response_type> http_session::make_response(http::status status, reply_form form) {
    auto response = std::make_shared<response_type>(status, form.version);
    decorate(*response, form.keep_alive);
    return response;
}

// The headers of every answer.
template <typename Body>
void http_session::decorate(http::response<Body>& response, bool keep_alive) {
    response.set(http::field::server, server_name);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    // The token may stand in the page's address: never hand it on.
    response.set("Referrer-Policy", "no-referrer");
    if (set_cookie_) {
        response.set(http::field::set_cookie, std::string(token_cookie_name) + "=" + server_.token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
    }
    response.keep_alive(keep_alive);
}

void http_session::send_error(http::status status, reply_form form, const std::string& reason) {
    auto response = make_response(status, form);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = reason + "\n";
    // Derives Content-Length from the body, so it has to come after the body is set.
    response->prepare_payload();
    send(std::move(response));
}

void http_session::send_json(std::string body, reply_form form) {
    auto response = make_response(http::status::ok, form);
    response->set(http::field::content_type, "application/json");
    response->body() = std::move(body);
    response->prepare_payload();
    send(std::move(response));
}

void http_session::send(std::shared_ptr<response_type> response) {
    stream_.expires_after(request_timeout);
    // async_write keeps only a reference to the message; the handler's copy of the pointer keeps
    // it alive until the write ends.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                          if (ec || !response->keep_alive()) {
                              self->close();
                              return;
                          }
                          self->read_next();
                      });
}

void http_session::send_file(const std::string& path, const std::string& name, reply_form form) {
    beast::error_code open_error;
    http::file_body::value_type body;
    body.open(path.c_str(), beast::file_mode::scan, open_error);
    if (open_error) {
        send_error(http::status::not_found, form,
                   "the recording's file is gone: " + open_error.message());
        return;
    }
    // The opened file can only be moved, so it is built into the response in place, separately
    // from the status and version.
    auto response = std::make_shared<http::response<http::file_body>>(
        std::piecewise_construct, std::make_tuple(std::move(body)),
        std::make_tuple(http::status::ok, form.version));
    decorate(*response, form.keep_alive);
    response->set(http::field::content_type, "application/octet-stream");
    response->set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
    response->prepare_payload();
    // The serializer refers to the response and remembers how much has gone out, so both pointers
    // travel through every piece.
    auto serializer = std::make_shared<http::response_serializer<http::file_body>>(*response);
    send_file_piece(response, serializer);
}

// A large file goes out piece by piece, each with its own deadline: a client
// that stops reading is dropped, one that reads slowly is not.
void http_session::send_file_piece(
    std::shared_ptr<http::response<http::file_body>> response,
    std::shared_ptr<http::response_serializer<http::file_body>> serializer) {
    stream_.expires_after(request_timeout);
    http::async_write_some(
        stream_, *serializer,
        [self = shared_from_this(), response, serializer](beast::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            if (!serializer->is_done()) {
                self->send_file_piece(response, serializer);
                return;
            }
            if (!response->keep_alive()) {
                self->close();
                return;
            }
            self->read_next();
        });
}

void http_session::close() {
    beast::error_code ignored;
    // Ends the sending side only, so bytes already queued still go out. The socket itself closes
    // with the session, and an error here merely means that the peer went first.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}
