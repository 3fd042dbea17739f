/*
 * Answers HTTP requests from one io_context run by a single thread. The accept handler creates a
 * session for each connection; the session reads one request, checks access, picks the answer by
 * path, writes it and shuts the sending side down. A session is kept alive only by the handlers of
 * its pending operation, and is gone once the last of them is. The connection count and the
 * sessions need no lock because the network thread alone touches them while it runs. Call listen()
 * before start(): the token and host list are then in place before that thread exists.
 */
#include "metrics_server.h"

// Before Boost.Asio, whose headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "access_control.h"
#include "metrics_text.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A scraper sends a few hundred bytes and no body; anything larger is not one.
constexpr std::uint32_t max_header_bytes = 8 * 1024;
constexpr std::uint64_t max_body_bytes = 1024;
constexpr std::size_t max_connections = 16;
constexpr auto request_timeout = std::chrono::seconds(10);
// Beast's code for HTTP/1.1, for answers to requests that could not be read.
constexpr unsigned http_1_1 = 11;

}  // namespace

struct metrics_server::state {
    // Destroyed first (see ~state), so pending handlers end while everything
    // they refer to still exists.
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    std::thread thread;
    bool stopped = false;
    page_source metrics;
    health_source health;
    std::string token;
    std::vector<std::string> allowed_hosts;
    std::size_t connections = 0;  // network thread only

    ~state() {
        // The acceptor goes first because it uses the io_context. Destroying the io_context then
        // drops the pending handlers and with them their sessions, whose destructors still
        // decrement `connections`; that works because the members outlive this body.
        acceptor.reset();
        io.reset();
    }
    void accept();
};

namespace {

using request_type = http::request<http::string_body>;
using response_type = http::response<http::string_body>;

// One connection: one request, one answer, closed (network thread only).
class metrics_session : public std::enable_shared_from_this<metrics_session> {
  public:
    metrics_session(metrics_server::state& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {
        // Counted from constructor to destructor, so a connection holds its place until its answer
        // is written or has failed.
        ++server_.connections;
    }
    ~metrics_session() { --server_.connections; }

    // Needs the session to be owned by a shared_ptr already, since shared_from_this() throws
    // otherwise; that is why this is not done in the constructor.
    void read() {
        parser_.header_limit(max_header_bytes);
        parser_.body_limit(max_body_bytes);
        // One deadline for the whole request, not for each read: a client sending byte by byte is
        // still cut off after it.
        stream_.expires_after(request_timeout);
        http::async_read(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

  private:
    void on_read(beast::error_code ec) {
        // The peer is gone, too slow or being shut down, so there is nobody to answer; returning
        // releases the session and closes the socket. Other errors, such as a header over the
        // limit, get a 400.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset) {
            return;
        }
        if (ec) {
            answer(http::status::bad_request, http_1_1, "text/plain; charset=utf-8",
                   ec.message() + "\n");
            return;
        }
        const request_type& request = parser_.get();
        const auto text = [&request](http::field field) {
            return std::string_view(request[field].data(), request[field].size());
        };
        const std::string_view target(request.target().data(), request.target().size());
        // A scraper sends the token as a bearer token, a person in the query.
        std::string with_token(target);
        const std::string_view authorization = text(http::field::authorization);
        // Puts the header's token where decide_access looks for one: "/metrics" with "Bearer abc"
        // becomes "/metrics?token=abc", and "/metrics?x=1" gets "&token=abc" instead. The 7 is the
        // length of "Bearer ". `target` itself stays as sent and is used for the path below.
        if (authorization.starts_with("Bearer ")) {
            with_token += (target.find('?') == std::string_view::npos ? "?" : "&") +
                          std::string(token_name) + "=" + std::string(authorization.substr(7));
        }
        const access_decision decision =
            decide_access({with_token, text(http::field::cookie), text(http::field::host),
                           text(http::field::origin)},
                          server_.token, server_.allowed_hosts);
        const unsigned version = request.version();
        // Decided before method and path are looked at, so a refused client does not learn which
        // paths exist.
        if (decision == access_decision::forbidden) {
            answer(http::status::forbidden, version, "text/plain; charset=utf-8",
                   server_.token.empty()
                       ? "this server answers requests for its own address only\n"
                       : "an access token is needed: the one camera_recorder printed at start\n");
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            answer(http::status::method_not_allowed, version, "text/plain; charset=utf-8",
                   "use GET\n");
            return;
        }
        // Without a '?' find() returns npos and substr() takes the whole target.
        const std::string_view path = target.substr(0, target.find('?'));
        if (path == "/metrics") {
            // The sources run right here on the network thread, so a slow one holds up every other
            // connection.
            answer(http::status::ok, version, metrics_content_type, server_.metrics());
        } else if (path == "/healthz") {
            const health_answer health = server_.health();
            answer(health.healthy ? http::status::ok : http::status::service_unavailable, version,
                   "text/plain; charset=utf-8", health.text);
        } else {
            answer(http::status::not_found, version, "text/plain; charset=utf-8",
                   "this server answers /metrics and /healthz\n");
        }
    }

    void answer(http::status status, unsigned version, const char* content_type, std::string body) {
        auto response = std::make_shared<response_type>(status, version);
        response->set(http::field::server, "camera_recorder");
        response->set(http::field::content_type, content_type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(false);
        // After a failed read the request may be incomplete, so its method counts only once the
        // parser is done.
        const bool head = parser_.is_done() && parser_.get().method() == http::verb::head;
        response->body() = std::move(body);
        // Sets Content-Length from the body, so it has to run before a HEAD answer's body is
        // cleared.
        response->prepare_payload();
        if (head) {
            response->body().clear();  // the length stays that of the page
        }
        // A fresh deadline: the time spent reading does not shorten the time for writing.
        stream_.expires_after(request_timeout);
        // async_write only refers to the message, so the handler holds `response` as well as the
        // session until the write has ended.
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code, std::size_t) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    metrics_server::state& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
};

}  // namespace

void metrics_server::state::accept() {
    acceptor->async_accept(*io, [this](beast::error_code ec, tcp::socket socket) {
        // Checked before anything else, so that no new accept is started once the server is
        // stopping.
        if (stopped) {
            return;
        }
        if (!ec) {
            // With 16 sessions alive the 17th connection is closed without an answer.
            if (connections >= max_connections) {
                beast::error_code ignored;
                socket.close(ignored);  // too many at once: refused, the others go on
            } else {
                std::make_shared<metrics_session>(*this, std::move(socket))->read();
            }
        }
        // Waits for the next connection after a failed or refused one too; otherwise a single
        // failure would end the service.
        accept();
    });
}

metrics_server::metrics_server(page_source metrics, health_source health)
    : state_(std::make_shared<state>()) {
    state_->metrics = std::move(metrics);
    state_->health = std::move(health);
}

metrics_server::~metrics_server() {
    stop();
}

bool metrics_server::listen(const std::string& host, uint16_t port, const std::string& token,
                            std::string& error) {
    beast::error_code ec;
    // Parses literal addresses only; a name such as "localhost" is not resolved and ends in the
    // error below.
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec) {
        error = "\"" + host + "\" is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, port);
    state_->acceptor->open(endpoint.protocol(), ec);
    // Each step runs only if the previous ones succeeded, so `ec` still holds the first failure
    // for the message.
    if (!ec) {
        state_->acceptor->set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        state_->acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        state_->acceptor->listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    state_->token = token;
    if (token.empty()) {
        // Comes after the bind because port() asks the socket: with `port` 0 the real number is
        // known only now.
        state_->allowed_hosts = own_host_names(host, this->port());
    }
    return true;
}

uint16_t metrics_server::port() const {
    beast::error_code ec;
    const tcp::endpoint endpoint = state_->acceptor->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void metrics_server::start() {
    state* s = state_.get();
    // Queued before the thread starts, since run() returns at once when the io_context has no
    // work.
    s->accept();
    s->thread = std::thread([s] {
        // Runs the network thread: the acceptor and every connection.
        s->io->run();
    });
}

void metrics_server::stop() {
    if (state_->stopped) {
        return;
    }
    state* s = state_.get();
    // The acceptor and `stopped` belong to the network thread while it runs, so they are changed
    // there and not from the caller's thread.
    net::post(*s->io, [s] {
        s->stopped = true;
        beast::error_code ignored;
        s->acceptor->close(ignored);
        s->io->stop();
    });
    // If start() was never called there is no thread to join, and the posted handler never runs.
    if (s->thread.joinable()) {
        s->thread.join();
    }
    // Covers that case, so that a second call, such as the destructor's, returns early.
    s->stopped = true;
}
