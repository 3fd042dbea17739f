#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "access_control.h"
#include "routes.h"

namespace {

// "split_seconds" or "split_mb" of the start request's query: absent (0) or a
// whole number from 1 to 1000000000, as the command line takes them. False
// with `error` set for anything else.
bool piece_limit(std::string_view target, std::string_view name, uint64_t& value,
                 std::string& error) {
    const std::string_view text = query_parameter(target, name);
    value = 0;
    if (text.empty() && target.find(std::string(name) + "=") == std::string_view::npos) {
        return true;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 1'000'000'000) {
        error = std::string(name) + " takes a whole number from 1 to 1000000000";
        return false;
    }
    return true;
}

void start_recording(http_session& session, const request_type& request, reply_form form) {
    const std::string_view target(request.target().data(), request.target().size());
    piece_request pieces;
    std::string error;
    if (!piece_limit(target, "split_seconds", pieces.split_seconds, error) ||
        !piece_limit(target, "split_mb", pieces.split_megabytes, error)) {
        session.send_error(http::status::bad_request, form, error);
        return;
    }
    recording_control& recordings = session.server().recordings;
    std::string text;
    switch (recordings.start(pieces, text)) {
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

// A decimal number that is all of `text`.
bool whole_number(std::string_view text, uint64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "ID" (a recording's one file, or its first piece) or "ID/N" (its piece N,
// from 1): a finished recording of this viewer, by the id it was given; the
// path is the viewer's own, never taken from the request.
void send_recording_file(http_session& session, std::string_view rest, reply_form form) {
    const std::size_t slash = rest.find('/');
    uint64_t id = 0;
    uint64_t piece = 1;
    const bool named = whole_number(rest.substr(0, slash), id) &&
                       (slash == std::string_view::npos ||
                        (whole_number(rest.substr(slash + 1), piece) && piece >= 1));
    const std::optional<finished_recording> finished =
        named ? session.server().recordings.finished(id) : std::nullopt;
    if (!finished || piece > finished->files.size()) {
        session.send_error(http::status::not_found, form, "no such recording");
        return;
    }
    const recorded_file& file = finished->files[piece - 1];
    session.send_file(file.path.string(), file.name, form);
}

}  // namespace

// /api/recording (GET): the recording's state; /api/recording/start (POST,
// optionally ?split_seconds=N&split_mb=N for pieces) and /api/recording/stop
// (POST); /api/recording/file/ID and /api/recording/file/ID/N (GET): a
// finished recording of this viewer, or its piece N.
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
            start_recording(session, request, form);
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
