// The sizes in camera_recorder's summary: smaller, larger, and no ratio for a
// recording that holds no frame or sample.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "recording_summary.h"

namespace {

struct summary_case {
    const char* name;
    uint64_t file_bytes, message_bytes, items;
    const char* expected;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const summary_case& c, std::ostream* out) {
    *out << c.name;
}

class RecordingSummary : public testing::TestWithParam<summary_case> {};

TEST_P(RecordingSummary, SaysHowTheFileComparesWithItsMessages) {
    const summary_case& c = GetParam();
    EXPECT_EQ(size_summary(c.file_bytes, c.message_bytes, c.items), c.expected);
}

// The ratio divides the larger size by the smaller, from bytes and not from the rounded MB: 18443
// / 5400 gives 3.42 though both sizes print as 0.0 MB. Equal sizes count as smaller, and 0 items
// leaves out the ratio even with 5300 message bytes.
const summary_case cases[] = {
    {"compressed", 376'000'000, 1'255'500'000, 3526,
     "376.0 MB, 3.34x smaller than the 1255.5 MB of messages"},
    {"uncompressed, the file's records add a little", 1'262'000'000, 1'255'500'000, 3497,
     "1262.0 MB, 1.01x larger than the 1255.5 MB of messages"},
    {"one IMU sample, mostly the file's own records", 18'443, 5'400, 1,
     "0.0 MB, 3.42x larger than the 0.0 MB of messages"},
    {"equal sizes", 2'000'000, 2'000'000, 1, "2.0 MB, 1.00x smaller than the 2.0 MB of messages"},
    {"only the camera records", 18'415, 5'300, 0, "0.0 MB, no frames or samples recorded"},
    {"nothing written at all", 0, 0, 0, "0.0 MB, no frames or samples recorded"},
};
// These names hold spaces and commas, which GoogleTest does not accept in test names, so the cases
// keep their default index names.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordingSummary, testing::ValuesIn(cases));

}  // namespace
