#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "routes.h"

namespace {

void start_recording(http_session& session, reply_form form) {
    recording_control& recordings = session.server().recordings;
    std::string text;
    switch (recordings.start(text)) {
        case recording_control::start_outcome::started:
            session.send_json(recordings.status_json(), form);
            return;
        case recording_control::start_outcome::busy:
            session.send_error(http::status::conflict, form, text);
            return;
        case recording_control::start_outcome::failed:
            session.send_error(http::status::internal_server_error, form, "cannot record: " + text);
            return;
    }
}

// The answer waits until the file is finished and renamed into place; the
// recording's own thread finishes it, and the answer is written on the
// network thread.
void stop_recording(http_session& session, reply_form form) {
    auto self = session.shared_from_this();
    net::any_io_executor executor = session.executor();
    const bool running = session.server().recordings.stop(
        [self, executor, form](const finished_recording& finished) {
            net::post(executor, [self, form, finished] {
                if (finished.ok) {
                    self->send_json(finished_recording_json(finished), form);
                } else {
                    self->send_error(http::status::internal_server_error, form, finished.error);
                }
            });
        });
    if (!running) {
        session.send_error(http::status::conflict, form, "no recording is running");
    }
}

// "ID": a finished recording of this viewer, by the id it was given; the path
// is the viewer's own, never taken from the request.
void send_recording_file(http_session& session, std::string_view id_text, reply_form form) {
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    const std::optional<finished_recording> finished =
        ec == std::errc() && end == id_text.data() + id_text.size()
            ? session.server().recordings.finished(id)
            : std::nullopt;
    if (!finished) {
        session.send_error(http::status::not_found, form, "no such recording");
        return;
    }
    session.send_file(finished->path.string(), finished->name, form);
}

}  // namespace

// /api/recording (GET): the recording's state; /api/recording/start and
// /api/recording/stop (POST); /api/recording/file/ID (GET): a finished
// recording of this viewer.
void serve_recording_request(http_session& session, const request_type& request,
                             std::string_view rest) {
    const reply_form form{request.version(), request.keep_alive()};
    const bool post = request.method() == http::verb::post;
    const bool get = request.method() == http::verb::get;
    if (rest.empty()) {
        if (!get) {
            session.send_error(http::status::method_not_allowed, form, "use GET");
            return;
        }
        session.send_json(session.server().recordings.status_json(), form);
        return;
    }
    if (rest == "/start" || rest == "/stop") {
        if (!post) {
            session.send_error(http::status::method_not_allowed, form, "use POST");
            return;
        }
        if (rest == "/start") {
            start_recording(session, form);
        } else {
            stop_recording(session, form);
        }
        return;
    }
    if (rest.starts_with("/file/")) {
        if (!get) {
            session.send_error(http::status::method_not_allowed, form, "use GET");
            return;
        }
        send_recording_file(session, rest.substr(6), form);
        return;
    }
    session.send_error(http::status::not_found, form, "no such request");
}
