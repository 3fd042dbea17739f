// The viewer's HTTP routes, one file each, called by http_session on the
// network thread once a request has passed the access rules. Each answers
// through the session, at once or (snapshots, the end of a recording) later
// from the network thread.
#pragma once

#include <string_view>

#include "http_session.h"

// GET and HEAD of the page's own files (page_route.cpp).
void serve_page_file(http_session& session, const request_type& request);

// /api/snapshot?camera=N (POST): the next frame's files, listed as JSON;
// /api/snapshot/N/SEQUENCE/INDEX (GET): one of those files
// (snapshot_routes.cpp).
void serve_snapshot_request(http_session& session, const request_type& request);
void serve_snapshot_file(http_session& session, const request_type& request, std::string_view rest);

// /api/recording... with `rest` what follows "/api/recording"
// (recording_routes.cpp).
void serve_recording_request(http_session& session, const request_type& request,
                             std::string_view rest);

// GET /metrics and GET /healthz (health_routes.cpp).
void serve_health(http_session& session, const request_type& request, std::string_view path);
