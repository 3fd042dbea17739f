#include "web_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>

#include "access_control.h"
#include "console.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto request_timeout = std::chrono::seconds(30);
constexpr const char* server_name = "camera_viewer";
// The page loads its scripts from this server only and is never framed.
constexpr const char* page_policy =
    "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "style-src 'self'; script-src 'self'; frame-ancestors 'none'; base-uri 'none'";

class ws_session;

// A snapshot kept for download until the camera's next one replaces it.
struct kept_snapshot {
    uint64_t sequence = 0;
    snapshot_result result;
};

}  // namespace

// Everything the sessions share; touched on the network thread only, except
// where a member says otherwise.
struct web_server::state {
    // Destroyed first (see ~state), so the sessions its handlers own end while
    // everything they refer to still exists.
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    std::thread thread;
    bool stopped = false;

    page_files files;
    std::vector<camera_feed*> feeds;
    message_exchange& exchange;
    recording_control& recordings;  // locked inside
    std::string token;
    std::vector<std::string> allowed_hosts;  // empty: any Host (the token guards)
    bool host_refusal_reported = false;      // said once on standard error
    std::string hello;                       // camera list for every new client

    std::size_t connections = 0;
    std::vector<std::weak_ptr<ws_session>> clients;
    std::vector<latest_message> latest_scratch;
    std::vector<status_event> events_scratch;
    std::vector<kept_snapshot> snapshots;  // per camera
    uint64_t next_snapshot = 1;

    state(page_files f, std::vector<camera_feed*> c, message_exchange& e, recording_control& r)
        : files(std::move(f)),
          feeds(std::move(c)),
          exchange(e),
          recordings(r),
          snapshots(feeds.size()) {}
    ~state() {
        acceptor.reset();
        io.reset();
    }

    void accept();
    void deliver();
};

namespace {

// Counts a connection for as long as it lives (network thread only).
class connection_slot {
  public:
    explicit connection_slot(web_server::state& server) : server_(server) { ++server_.connections; }
    ~connection_slot() { --server_.connections; }
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;

  private:
    web_server::state& server_;
};

class ws_session : public std::enable_shared_from_this<ws_session> {
  public:
    ws_session(web_server::state& server, std::unique_ptr<connection_slot> slot, tcp::socket socket)
        : server_(server),
          slot_(std::move(slot)),
          ws_(std::move(socket)),
          slots_(server.feeds.size() * channel_count),
          in_flight_(slots_.size(), 0) {}

    void run(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, server_name);
        }));
        // The page sends acknowledgements only; anything larger ends it.
        ws_.read_message_max(4096);
        ws_.async_accept(
            request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // The newest message of a channel: replaces one not yet sent.
    void offer(const latest_message& latest) {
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

    void offer_event(const status_event& event) {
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

  private:
    void on_accept(beast::error_code ec) {
        if (ec) {
            return;
        }
        open_ = true;
        server_.clients.push_back(weak_from_this());
        server_.exchange.set_client_count(server_.clients.size());
        control_.push_back(
            std::make_shared<const wire_message>(wire_message{server_.hello, false}));
        for (const status_event& event : server_.exchange.kept_events()) {
            offer_event(event);
        }
        read_next();
        write_next();
    }

    // The client acknowledges each frame it has drawn (or dropped): "ack
    // CAMERA CHANNEL". Anything else is ignored.
    void read_next() {
        ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->open_ = false;
                return;
            }
            int camera = 0;
            int stream = 0;
            const std::string text = beast::buffers_to_string(self->incoming_.data());
            self->incoming_.clear();
            if (parse_ack(text, camera, stream) &&
                std::size_t(camera) < self->server_.feeds.size()) {
                int& in_flight = self->in_flight_[std::size_t(camera) * channel_count + stream];
                in_flight = std::max(0, in_flight - 1);
                self->write_next();
            }
            self->read_next();
        });
    }

    // Control messages first, then the channels in turn, so one busy channel
    // cannot starve the others. A frame channel waits while the client has
    // not yet acknowledged `max_frames_in_flight` of its frames: its newest
    // frame waits here, where a newer one replaces it, instead of queueing in
    // socket buffers.
    shared_message pick_next() {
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

    void write_next() {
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

using request_type = http::request<http::string_body>;
using response_type = http::response<http::string_body>;

class http_session : public std::enable_shared_from_this<http_session> {
  public:
    http_session(web_server::state& server, tcp::socket socket)
        : server_(server),
          slot_(std::make_unique<connection_slot>(server)),
          stream_(std::move(socket)) {}

    void read_next() {
        parser_.emplace();
        parser_->header_limit(max_request_header_bytes);
        parser_->body_limit(max_request_body_bytes);
        stream_.expires_after(request_timeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

  private:
    void on_read(beast::error_code ec) {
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
            send_error(status, 11, false, ec.message());
            return;
        }
        handle(parser_->release());
    }

    void handle(request_type request) {
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view host(request[http::field::host].data(),
                                    request[http::field::host].size());
        const request_credentials credentials{
            target,
            std::string_view(request[http::field::cookie].data(),
                             request[http::field::cookie].size()),
            host,
            std::string_view(request[http::field::origin].data(),
                             request[http::field::origin].size())};
        const access_decision decision =
            decide_access(credentials, server_.token, server_.allowed_hosts);
        if (decision == access_decision::forbidden) {
            if (!server_.host_refusal_reported && !host_allowed(host, server_.allowed_hosts)) {
                server_.host_refusal_reported = true;
                print_line(std::cerr, host_refusal_note(host, server_.allowed_hosts));
            }
            send_error(http::status::forbidden, request.version(), request.keep_alive(),
                       server_.token.empty() ? "this server answers requests for its own "
                                               "address only"
                                             : "an access token is needed: open the URL "
                                               "camera_viewer printed at start");
            return;
        }
        set_cookie_ = decision == access_decision::allowed_set_cookie;
        const std::string_view path = target.substr(0, std::min(target.find('?'), target.size()));

        if (websocket::is_upgrade(request)) {
            if (path != "/stream") {
                send_error(http::status::not_found, request.version(), false, "no such stream");
                return;
            }
            stream_.expires_never();
            auto session =
                std::make_shared<ws_session>(server_, std::move(slot_), stream_.release_socket());
            session->run(std::move(request));
            return;
        }
        if (path.starts_with("/api/")) {
            handle_api(request, path);
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            send_error(http::status::method_not_allowed, request.version(), request.keep_alive(),
                       "only GET and HEAD are served here");
            return;
        }
        const page_file* file = find_page_file(server_.files, target);
        if (file == nullptr) {
            send_error(http::status::not_found, request.version(), request.keep_alive(),
                       "no such file");
            return;
        }
        auto response = make_response(http::status::ok, request.version(), request.keep_alive());
        response->set(http::field::content_type, file->content_type);
        if (file->content_type.starts_with("text/html")) {
            response->set("Content-Security-Policy", page_policy);
        }
        if (request.method() == http::verb::head) {
            response->content_length(file->body->size());
        } else {
            response->body() = *file->body;
            response->prepare_payload();
        }
        send(std::move(response));
    }

    // /api/snapshot?camera=N (POST): the next frame's files, listed as JSON.
    // /api/snapshot/N/SEQUENCE/INDEX (GET): one of those files.
    // /api/recording (GET): the recording's state; /api/recording/start and
    // /api/recording/stop (POST); /api/recording/file/ID (GET): a finished
    // recording of this viewer.
    void handle_api(const request_type& request, std::string_view path) {
        const unsigned version = request.version();
        const bool keep_alive = request.keep_alive();
        const std::string_view target(request.target().data(), request.target().size());
        if (path == "/api/snapshot") {
            if (request.method() != http::verb::post) {
                send_error(http::status::method_not_allowed, version, keep_alive, "use POST");
                return;
            }
            const int camera = camera_index(query_parameter(target, "camera"));
            if (camera < 0) {
                send_error(http::status::bad_request, version, keep_alive, "no such camera");
                return;
            }
            request_snapshot(camera, version, keep_alive);
            return;
        }
        if (path.starts_with("/api/snapshot/") && request.method() == http::verb::get) {
            send_snapshot_file(path.substr(14), version, keep_alive);
            return;
        }
        if (path == "/api/recording" || path.starts_with("/api/recording/")) {
            handle_recording(request, path.substr(14));
            return;
        }
        send_error(http::status::not_found, version, keep_alive, "no such request");
    }

    // `rest` is what follows "/api/recording".
    void handle_recording(const request_type& request, std::string_view rest) {
        const unsigned version = request.version();
        const bool keep_alive = request.keep_alive();
        const bool post = request.method() == http::verb::post;
        const bool get = request.method() == http::verb::get;
        if (rest.empty()) {
            if (!get) {
                send_error(http::status::method_not_allowed, version, keep_alive, "use GET");
                return;
            }
            send_json(server_.recordings.status_json(), version, keep_alive);
            return;
        }
        if (rest == "/start" || rest == "/stop") {
            if (!post) {
                send_error(http::status::method_not_allowed, version, keep_alive, "use POST");
                return;
            }
            if (rest == "/start") {
                start_recording(version, keep_alive);
            } else {
                stop_recording(version, keep_alive);
            }
            return;
        }
        if (rest.starts_with("/file/")) {
            if (!get) {
                send_error(http::status::method_not_allowed, version, keep_alive, "use GET");
                return;
            }
            send_recording_file(rest.substr(6), version, keep_alive);
            return;
        }
        send_error(http::status::not_found, version, keep_alive, "no such request");
    }

    void start_recording(unsigned version, bool keep_alive) {
        std::string text;
        switch (server_.recordings.start(text)) {
            case recording_control::start_outcome::started:
                send_json(server_.recordings.status_json(), version, keep_alive);
                return;
            case recording_control::start_outcome::busy:
                send_error(http::status::conflict, version, keep_alive, text);
                return;
            case recording_control::start_outcome::failed:
                send_error(http::status::internal_server_error, version, keep_alive,
                           "cannot record: " + text);
                return;
        }
    }

    // The answer waits until the file is finished and renamed into place;
    // the recording's own thread finishes it, and the answer is written here.
    void stop_recording(unsigned version, bool keep_alive) {
        auto self = shared_from_this();
        net::any_io_executor executor = stream_.get_executor();
        const bool running = server_.recordings.stop(
            [self, executor, version, keep_alive](const finished_recording& finished) {
                net::post(executor, [self, version, keep_alive, finished] {
                    if (finished.ok) {
                        self->send_json(finished_recording_json(finished), version, keep_alive);
                    } else {
                        self->send_error(http::status::internal_server_error, version, keep_alive,
                                         finished.error);
                    }
                });
            });
        if (!running) {
            send_error(http::status::conflict, version, keep_alive, "no recording is running");
        }
    }

    // "ID": a finished recording of this viewer, by the id it was given; the
    // path is the viewer's own, never taken from the request.
    void send_recording_file(std::string_view id_text, unsigned version, bool keep_alive) {
        uint64_t id = 0;
        const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        const std::optional<finished_recording> finished =
            ec == std::errc() && end == id_text.data() + id_text.size()
                ? server_.recordings.finished(id)
                : std::nullopt;
        if (!finished) {
            send_error(http::status::not_found, version, keep_alive, "no such recording");
            return;
        }
        beast::error_code open_error;
        http::file_body::value_type body;
        body.open(finished->path.c_str(), beast::file_mode::scan, open_error);
        if (open_error) {
            send_error(http::status::not_found, version, keep_alive,
                       "the recording's file is gone: " + open_error.message());
            return;
        }
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)),
            std::make_tuple(http::status::ok, version));
        decorate(*response, keep_alive);
        response->set(http::field::content_type, "application/octet-stream");
        response->set(http::field::content_disposition,
                      "attachment; filename=\"" + finished->name + "\"");
        response->prepare_payload();
        auto serializer = std::make_shared<http::response_serializer<http::file_body>>(*response);
        send_file_piece(response, serializer);
    }

    // A large file goes out piece by piece, each with its own deadline: a
    // client that stops reading is dropped, one that reads slowly is not.
    void send_file_piece(std::shared_ptr<http::response<http::file_body>> response,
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

    void send_json(std::string body, unsigned version, bool keep_alive) {
        auto response = make_response(http::status::ok, version, keep_alive);
        response->set(http::field::content_type, "application/json");
        response->body() = std::move(body);
        response->prepare_payload();
        send(std::move(response));
    }

    int camera_index(std::string_view text) const {
        int index = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (ec != std::errc() || end != text.data() + text.size() || index < 0 ||
            std::size_t(index) >= server_.feeds.size()) {
            return -1;
        }
        return index;
    }

    void request_snapshot(int camera, unsigned version, bool keep_alive) {
        // The worker answers on its thread; the answer is written here.
        auto self = shared_from_this();
        net::any_io_executor executor = stream_.get_executor();
        server_.feeds[std::size_t(camera)]->request_snapshot([self, executor, camera, version,
                                                              keep_alive](snapshot_result result) {
            net::post(executor,
                      [self, camera, version, keep_alive, result = std::move(result)]() mutable {
                          self->finish_snapshot(camera, version, keep_alive, std::move(result));
                      });
        });
    }

    void finish_snapshot(int camera, unsigned version, bool keep_alive, snapshot_result result) {
        if (!result.ok) {
            send_error(http::status::service_unavailable, version, keep_alive, result.error);
            return;
        }
        kept_snapshot& kept = server_.snapshots[std::size_t(camera)];
        kept.sequence = server_.next_snapshot++;
        kept.result = std::move(result);
        nlohmann::json files = nlohmann::json::array();
        for (std::size_t i = 0; i < kept.result.files.size(); ++i) {
            const snapshot_file& file = kept.result.files[i];
            files.push_back({{"name", file.name},
                             {"bytes", file.bytes->size()},
                             {"url", "/api/snapshot/" + std::to_string(camera) + "/" +
                                         std::to_string(kept.sequence) + "/" + std::to_string(i)}});
        }
        auto response = make_response(http::status::ok, version, keep_alive);
        response->set(http::field::content_type, "application/json");
        response->body() = nlohmann::json{
            {"camera", camera},
            {"frame_id", kept.result.frame_id},
            {"files",
             std::move(files)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        response->prepare_payload();
        send(std::move(response));
    }

    // "N/SEQUENCE/INDEX": the file of the camera's kept snapshot.
    void send_snapshot_file(std::string_view rest, unsigned version, bool keep_alive) {
        uint64_t parts[3] = {0, 0, 0};
        for (uint64_t& part : parts) {
            const std::size_t slash = std::min(rest.find('/'), rest.size());
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, part);
            if (ec != std::errc() || end != rest.data() + slash) {
                send_error(http::status::not_found, version, keep_alive, "no such snapshot");
                return;
            }
            rest.remove_prefix(std::min(slash + 1, rest.size()));
        }
        if (parts[0] >= server_.snapshots.size() ||
            server_.snapshots[parts[0]].sequence != parts[1] ||
            parts[2] >= server_.snapshots[parts[0]].result.files.size()) {
            send_error(http::status::not_found, version, keep_alive,
                       "no such snapshot (a newer one replaced it)");
            return;
        }
        const snapshot_file& file = server_.snapshots[parts[0]].result.files[parts[2]];
        auto response = make_response(http::status::ok, version, keep_alive);
        response->set(http::field::content_type, file.content_type);
        response->set(http::field::content_disposition,
                      "attachment; filename=\"" + file.name + "\"");
        response->body() = *file.bytes;
        response->prepare_payload();
        send(std::move(response));
    }

    std::shared_ptr<response_type> make_response(http::status status, unsigned version,
                                                 bool keep_alive) {
        auto response = std::make_shared<response_type>(status, version);
        decorate(*response, keep_alive);
        return response;
    }

    // The headers of every answer.
    template <typename Body>
    void decorate(http::response<Body>& response, bool keep_alive) {
        response.set(http::field::server, server_name);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("X-Frame-Options", "DENY");
        // The token may stand in the page's address: never hand it on.
        response.set("Referrer-Policy", "no-referrer");
        if (set_cookie_) {
            response.set(http::field::set_cookie, std::string(token_cookie_name) + "=" +
                                                      server_.token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
        }
        response.keep_alive(keep_alive);
    }

    void send_error(http::status status, unsigned version, bool keep_alive,
                    const std::string& reason) {
        auto response = make_response(status, version, keep_alive);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = reason + "\n";
        response->prepare_payload();
        send(std::move(response));
    }

    void send(std::shared_ptr<response_type> response) {
        stream_.expires_after(request_timeout);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              if (ec || !response->keep_alive()) {
                                  self->close();
                                  return;
                              }
                              self->read_next();
                          });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    web_server::state& server_;
    std::unique_ptr<connection_slot> slot_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool set_cookie_ = false;
};

}  // namespace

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
        const std::string bound = std::to_string(port());
        const std::string host = address.is_v6() ? "[" + settings.host + "]" : settings.host;
        state_->allowed_hosts = {host + ":" + bound, "localhost:" + bound};
        if (bound == "80") {
            state_->allowed_hosts.insert(state_->allowed_hosts.end(), {host, "localhost"});
        }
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
    state_->exchange.set_wake([s] { net::post(*s->io, [s] { s->deliver(); }); });
    state_->accept();
    state_->thread = std::thread([s] {
        // Runs the network thread: every session, the acceptor and delivery.
        yield_to_cameras();
        s->io->run();
    });
}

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
    s->stopped = true;
    s->exchange.set_wake(nullptr);
}
