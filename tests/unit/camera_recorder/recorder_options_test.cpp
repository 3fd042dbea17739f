// camera_recorder's command line: what each accepted form means. The
// refused forms and their exit status are in the end-to-end tests.
#include <gtest/gtest.h>

#include "recorder_options.h"

namespace {

using recording::stream;

// Ors the bit of each given stream into one mask, the form in which options.streams holds its
// selection, so the order of the list and repeated entries make no difference and an empty list
// gives 0.
unsigned set_of(std::initializer_list<stream> streams) {
    unsigned set = 0;
    for (stream s : streams) {
        set |= static_cast<unsigned>(s);
    }
    return set;
}

// An empty argument list is accepted and leaves the defaults. The lists passed here hold the
// arguments alone, without a program name in front.
TEST(RecorderOptions, DefaultsRecordTheFirstCameraUntilStopped) {
    recorder_options options;
    std::string error;
    ASSERT_TRUE(parse_recorder_options({}, options, error));
    EXPECT_TRUE(options.camera_ips.empty());
    EXPECT_FALSE(options.all_cameras);
    EXPECT_EQ(options.seconds, 0);
    // The points stream is not part of the default set; it has to be asked for by name or through
    // "all".
    EXPECT_EQ(options.streams,
              set_of({stream::depth, stream::amplitude, stream::rgb, stream::imu}));
    EXPECT_EQ(options.compression, recording::chunk_compression::zstd);
    EXPECT_EQ(options.zstd_level, 1);
    EXPECT_FALSE(options.overwrite);
}

// Options with a value take it either as the next argument or after an equals sign, and the two
// forms may be mixed in one call. A repeated --camera adds to the list in the order given.
TEST(RecorderOptions, EveryOptionInBothSpellings) {
    recorder_options options;
    std::string error;
    ASSERT_TRUE(
        parse_recorder_options({"--camera", "10.0.0.1", "--camera=10.0.0.2", "--seconds=2.5",
                                "--output", "a.mcap", "--overwrite", "--streams=points,imu",
                                "--compression", "none", "--queue-mb=64", "--checksums", "c.txt"},
                               options, error))
        << error;
    EXPECT_EQ(options.camera_ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(options.seconds, 2.5);
    EXPECT_EQ(options.output, "a.mcap");
    EXPECT_TRUE(options.overwrite);
    EXPECT_EQ(options.streams, set_of({stream::points, stream::imu}));
    EXPECT_EQ(options.compression, recording::chunk_compression::none);
    EXPECT_EQ(options.queue_megabytes, 64u);
    EXPECT_EQ(options.checksums, "c.txt");

    // The same options object is parsed into again without a reset, so only the fields that this
    // call sets are checked. Compression was none before, which shows that a bare number such as
    // 19 selects zstd as well as its level.
    ASSERT_TRUE(parse_recorder_options({"--all", "--streams", "all", "--compression", "19"},
                                       options, error));
    EXPECT_TRUE(options.all_cameras);
    EXPECT_EQ(options.streams, recording::all_streams);
    EXPECT_EQ(options.compression, recording::chunk_compression::zstd);
    EXPECT_EQ(options.zstd_level, 19);

    ASSERT_TRUE(parse_recorder_options({"--compression=lz4"}, options, error));
    EXPECT_EQ(options.compression, recording::chunk_compression::lz4);
}

// Splitting and the keep limit are off at 0 by default, while the free space floor starts at 256.
TEST(RecorderOptions, PiecesBlackBoxAndMetrics) {
    recorder_options options;
    std::string error;
    ASSERT_TRUE(parse_recorder_options({}, options, error));
    EXPECT_EQ(options.split_seconds, 0);
    EXPECT_EQ(options.split_megabytes, 0u);
    EXPECT_EQ(options.keep_megabytes, 0u);
    EXPECT_EQ(options.min_free_megabytes, 256u);
    EXPECT_EQ(options.metrics, "");
    ASSERT_TRUE(parse_recorder_options({"--split-seconds", "0.5", "--split-mb=100", "--keep-mb",
                                        "500", "--min-free-mb=0", "--metrics", "[::1]:9464"},
                                       options, error))
        << error;
    EXPECT_EQ(options.split_seconds, 0.5);
    EXPECT_EQ(options.split_megabytes, 100u);
    EXPECT_EQ(options.keep_megabytes, 500u);
    // An explicit 0 is kept as given and is not replaced by the default of 256.
    EXPECT_EQ(options.min_free_megabytes, 0u);
    EXPECT_EQ(options.metrics, "[::1]:9464");
}

// The name changes with the clock, so only its length and fixed parts are compared.
TEST(RecorderOptions, DefaultNameIsTheLocalTime) {
    const std::string name = default_output_name();
    // An assertion, because the substr() and the index below need the full length. "recording_"
    // takes 10 characters and the date 8, which puts the dash at index 18.
    ASSERT_EQ(name.size(), std::string("recording_20240101-120000.mcap").size()) << name;
    EXPECT_EQ(name.rfind("recording_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".mcap");
    EXPECT_EQ(name[18], '-');
}

}  // namespace
