// mcap_dump FILE [TOPIC...]: one line per message as our reader returns it,
// "topic log_time publish_time sequence size crc32", then "summary yes|no",
// the notes, and "error ..." when the read failed (exit status 1). Tests
// compare these lines with what other readers find in the same file.
#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>

#include "crc32.h"
#include "mcap_reader.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mcap_dump FILE [TOPIC...]\n");
        return 2;
    }
    recording::mcap_reader reader;
    if (!reader.open(argv[1])) {
        std::printf("error %s\n", reader.error().c_str());
        return 1;
    }
    reader.select_topics(std::set<std::string>(argv + 2, argv + argc));
    recording::message_view message;
    while (reader.next(message)) {
        const uint32_t crc = recording::crc32_update(0, message.data.data(), message.data.size());
        std::printf("%s %" PRIu64 " %" PRIu64 " %" PRIu32 " %zu %08" PRIx32 "\n",
                    message.channel->topic.c_str(), message.log_time, message.publish_time,
                    message.sequence, message.data.size(), crc);
    }
    std::printf("summary %s\n", reader.has_summary() ? "yes" : "no");
    for (const std::string& note : reader.notes()) {
        std::printf("note %s\n", note.c_str());
    }
    if (!reader.error().empty()) {
        std::printf("error %s\n", reader.error().c_str());
        return 1;
    }
    return 0;
}
