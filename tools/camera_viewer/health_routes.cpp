#include <string_view>
#include <vector>

#include "metrics_page.h"
#include "metrics_text.h"
#include "routes.h"

// GET /metrics: the Prometheus text format; GET /healthz: 200 while every
// camera delivers, 503 once one has stopped. Both behind the same access
// rules as every other request (a scraper off loopback sends the token).
void serve_health(http_session& session, const request_type& request, std::string_view path) {
    const reply_form form{request.version(), request.keep_alive()};
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        session.send_error(http::status::method_not_allowed, form, "use GET");
        return;
    }
    std::vector<const camera_metrics*> cameras;
    for (const camera_feed* feed : session.server().feeds) {
        cameras.push_back(&feed->metrics());
    }
    const int64_t now = steady_now_ns();
    auto response = session.make_response(http::status::ok, form);
    if (path == "/metrics") {
        response->set(http::field::content_type, metrics_content_type);
        response->body() =
            metrics_page("camera_viewer", cameras, session.server().recordings.figures(), now);
    } else {
        const health_answer health = health_check(cameras, now);
        response->result(health.healthy ? http::status::ok : http::status::service_unavailable);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = health.text;
    }
    response->prepare_payload();
    if (request.method() == http::verb::head) {
        response->body().clear();  // the length stays that of the answer
    }
    session.send(std::move(response));
}
