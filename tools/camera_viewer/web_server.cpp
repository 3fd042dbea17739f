/*
 * Runs a server whose sessions, acceptor and delivery share one network thread, so they need no
 * locks among themselves. The order of calls is listen(), start(), stop(): listen() fills in the
 * token and host names before the thread exists, and start() launches it. From then on the
 * exchange's wake callback posts deliver() to that thread, and deliver() offers each event and
 * message to the live WebSocket sessions. All of this works on one shared state object, which the
 * callbacks hold by bare pointer, so stop() joins the thread before the destructor lets go of it.
 */
#include "web_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "access_control.h"
#include "http_session.h"
#include "server_state.h"
#include "ws_session.h"

// Keeps one accept pending: the handler queues the next one even after an error or a refused
// connection, and the chain ends only once stopped is set.
void web_server::state::accept() {
    acceptor->async_accept(*io, [this](beast::error_code ec, tcp::socket socket) {
        if (stopped) {
            return;
        }
        if (!ec) {
            if (connections >= max_connections) {
                beast::error_code ignored;
                socket.close(ignored);  // too many at once: refused, the others go on
            } else {
                std::make_shared<http_session>(*this, std::move(socket))->read_next();
            }
        }
        accept();
    });
}

// Network thread: hands what the cameras published to every client.
void web_server::state::deliver() {
    exchange.take(latest_scratch, events_scratch);
    // Clients are held weakly. A session lives through its own pending read and write handlers, so
    // an expired entry is a connection that has ended.
    std::erase_if(clients,
                  [](const std::weak_ptr<ws_session>& client) { return client.expired(); });
    exchange.set_client_count(clients.size());
    for (const std::weak_ptr<ws_session>& weak : clients) {
        if (const std::shared_ptr<ws_session> client = weak.lock()) {
            for (const status_event& event : events_scratch) {
                client->offer_event(event);
            }
            for (const latest_message& latest : latest_scratch) {
                client->offer(latest);
            }
        }
    }
    latest_scratch.clear();
    events_scratch.clear();
}

web_server::web_server(page_files files, std::vector<camera_feed*> feeds,
                       message_exchange& exchange, recording_control& recordings)
    : state_(std::make_shared<state>(std::move(files), std::move(feeds), exchange, recordings)) {
    nlohmann::json cameras = nlohmann::json::array();
    for (const camera_feed* feed : state_->feeds) {
        cameras.push_back(nlohmann::json::parse(feed->identity_json()));
    }
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw. The text
    // is built once, and each WebSocket client gets it as its first message.
    state_->hello =
        nlohmann::json{{"type", "hello"}, {"cameras", std::move(cameras)}, {"recording", true}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

web_server::~web_server() {
    stop();
}

bool web_server::listen(const server_settings& settings, std::string& error) {
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(settings.host, ec);
    if (ec) {
        error = "\"" + settings.host + "\" is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, settings.port);
    // Each step runs only if the one before succeeded, so ec keeps the first failure. The address
    // reuse option has to be set before bind() to have an effect.
    state_->acceptor->open(endpoint.protocol(), ec);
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
        error = "cannot listen on " + settings.host + ":" + std::to_string(settings.port) + ": " +
                ec.message();
        return false;
    }
    state_->token = settings.token;
    if (settings.token.empty()) {
        // Without a token only names of this server are answered.
        state_->allowed_hosts = own_host_names(settings.host, port());
    }
    return true;
}

uint16_t web_server::port() const {
    beast::error_code ec;
    const tcp::endpoint endpoint = state_->acceptor->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void web_server::start() {
    state* s = state_.get();
    // The callback only posts, so deliver() runs on the network thread whichever thread publishes.
    state_->exchange.set_wake([s] { net::post(*s->io, [s] { s->deliver(); }); });
    // Queued before the thread starts, so run() has work to wait for and does not return at once.
    state_->accept();
    state_->thread = std::thread([s] {
        // Runs the network thread: every session, the acceptor and delivery.
        yield_to_cameras();
        s->io->run();
    });
}

// Must not be called on the network thread, which would then try to join itself.
void web_server::stop() {
    if (state_->stopped) {
        return;
    }
    state* s = state_.get();
    net::post(*s->io, [s] {
        s->stopped = true;
        beast::error_code ignored;
        s->acceptor->close(ignored);
        s->io->stop();
    });
    if (s->thread.joinable()) {
        s->thread.join();
    }
    // If start() was never called, the posted handler has not run, so the flag is set here for the
    // next call to return early.
    s->stopped = true;
    s->exchange.set_wake(nullptr);
}
