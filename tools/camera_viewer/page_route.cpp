#include <string_view>

#include "routes.h"

namespace {

// The page loads its scripts from this server only and is never framed.
constexpr const char* page_policy =
    "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
    "style-src 'self'; script-src 'self'; frame-ancestors 'none'; base-uri 'none'";

}  // namespace

// Only the files read at start are served: a request names one of them or
// gets 404, whatever its encoding.
void serve_page_file(http_session& session, const request_type& request) {
    const reply_form form{request.version(), request.keep_alive()};
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        session.send_error(http::status::method_not_allowed, form,
                           "only GET and HEAD are served here");
        return;
    }
    const std::string_view target(request.target().data(), request.target().size());
    const page_file* file = find_page_file(session.server().files, target);
    if (file == nullptr) {
        session.send_error(http::status::not_found, form, "no such file");
        return;
    }
    auto response = session.make_response(http::status::ok, form);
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
    session.send(std::move(response));
}
