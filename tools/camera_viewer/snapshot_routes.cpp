/*
 * Serves snapshots in two steps: a POST asks one camera's feed for a snapshot and answers with a
 * JSON list of its files, then a GET for each file returns its bytes from memory. The steps meet
 * in the server's snapshot slots, one per camera, which are read and written on the network thread
 * without a lock. Each stored result gets a number that becomes part of its download addresses, so
 * the address of a replaced snapshot is answered with 404 and not with newer bytes.
 */
#include <nlohmann/json.hpp>

#include <charconv>
#include <memory>
#include <string>

#include "access_control.h"
#include "routes.h"

namespace {

// A served camera's index from its decimal text; -1 for anything else.
int camera_index(const web_server::state& server, std::string_view text) {
    int index = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    // from_chars stops at the first character that is not a digit without reporting an error, so
    // the end test is what refuses "1x". With two feeds, "1" gives 1, while "2", "-1" and empty
    // text give -1.
    if (ec != std::errc() || end != text.data() + text.size() || index < 0 ||
        std::size_t(index) >= server.feeds.size()) {
        return -1;
    }
    return index;
}

// Network thread: keeps the camera's new snapshot (replacing the last) and
// lists its files with their download addresses.
void finish_snapshot(http_session& session, int camera, reply_form form, snapshot_result result) {
    // A failed result returns before the slot is touched, so the camera's previous snapshot stays
    // available.
    if (!result.ok) {
        session.send_error(http::status::service_unavailable, form, result.error);
        return;
    }
    web_server::state& server = session.server();
    kept_snapshot& kept = server.snapshots[std::size_t(camera)];
    // One counter numbers the snapshots of all cameras and starts at 1, so 0 marks a slot that was
    // never filled.
    kept.sequence = server.next_snapshot++;
    kept.result = std::move(result);
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < kept.result.files.size(); ++i) {
        const snapshot_file& file = kept.result.files[i];
        files.push_back({{"name", file.name},
                         {"bytes", file.bytes->size()},
                         {"url", "/api/snapshot/" + std::to_string(camera) + "/" +
                                     std::to_string(kept.sequence) + "/" + std::to_string(i)}});
    }
    // By default dump() throws on text that is not valid UTF-8; the replace handler substitutes
    // such bytes instead.
    session.send_json(
        nlohmann::json{{"camera", camera}, {"frame_id", kept.result.frame_id}, {"files", files}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        form);
}

}  // namespace

void serve_snapshot_request(http_session& session, const request_type& request) {
    const reply_form form{request.version(), request.keep_alive()};
    if (request.method() != http::verb::post) {
        session.send_error(http::status::method_not_allowed, form, "use POST");
        return;
    }
    const std::string_view target(request.target().data(), request.target().size());
    const int camera = camera_index(session.server(), query_parameter(target, "camera"));
    if (camera < 0) {
        session.send_error(http::status::bad_request, form, "no such camera");
        return;
    }
    // The camera's worker answers on its thread; the answer is written on the
    // network thread.
    auto self = session.shared_from_this();
    net::any_io_executor executor = session.executor();
    session.server().feeds[std::size_t(camera)]->request_snapshot(
        [self, executor, camera, form](snapshot_result result) {
            net::post(executor, [self, camera, form, result = std::move(result)]() mutable {
                finish_snapshot(*self, camera, form, std::move(result));
            });
        });
}

// "N/SEQUENCE/INDEX": the file of the camera's kept snapshot.
void serve_snapshot_file(http_session& session, const request_type& request,
                         std::string_view rest) {
    const reply_form form{request.version(), request.keep_alive()};
    uint64_t parts[3] = {0, 0, 0};
    for (uint64_t& part : parts) {
        // Without a further slash the part runs to the end of the text: "0/7/2" gives 0, 7 and 2.
        // A path with too few parts leaves empty text, which from_chars refuses.
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, part);
        if (ec != std::errc() || end != rest.data() + slash) {
            session.send_error(http::status::not_found, form, "no such snapshot");
            return;
        }
        rest.remove_prefix(std::min(slash + 1, rest.size()));
    }
    const std::vector<kept_snapshot>& snapshots = session.server().snapshots;
    // The camera is checked first because the later tests index with it. An unfilled slot matches
    // sequence 0 but has no files, so "0/0/0" still fails on the last test.
    if (parts[0] >= snapshots.size() || snapshots[parts[0]].sequence != parts[1] ||
        parts[2] >= snapshots[parts[0]].result.files.size()) {
        session.send_error(http::status::not_found, form,
                           "no such snapshot (a newer one replaced it)");
        return;
    }
    const snapshot_file& file = snapshots[parts[0]].result.files[parts[2]];
    auto response = session.make_response(http::status::ok, form);
    response->set(http::field::content_type, file.content_type);
    response->set(http::field::content_disposition, "attachment; filename=\"" + file.name + "\"");
    // The bytes are copied into the answer, so it does not depend on the slot, which a newer
    // snapshot may overwrite. prepare_payload() takes the length from the body and must follow.
    response->body() = *file.bytes;
    response->prepare_payload();
    session.send(std::move(response));
}
