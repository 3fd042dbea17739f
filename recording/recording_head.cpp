/*
 * Writes the opening messages of a file in dependency order: the schemas first, then the device
 * list, then each camera's channels, followed by the device record and settings that use them.
 */
#include "recording_head.h"

namespace recording {

bool write_recording_head(mcap_writer& writer, const recording_head& head, uint64_t log_time,
                          std::vector<camera_channels>& channels) {
    const recording_schemas schemas = add_recording_schemas(writer);
    const uint16_t list_channel = add_device_list_channel(writer, schemas);
    std::vector<int> recorded_indexes;
    for (const head_camera& camera : head.cameras) {
        recorded_indexes.push_back(camera.list_index);
    }
    write_device_list(writer, list_channel, log_time, head.api_version, head.list_result,
                      head.devices.data(), static_cast<int32_t>(head.devices.size()),
                      recorded_indexes);
    // The vector may still hold the previous piece's channels; afterwards entry i belongs to
    // head.cameras[i].
    channels.clear();
    for (const head_camera& camera : head.cameras) {
        channels.push_back(add_camera_channels(writer, schemas, camera.list_index, head.streams));
        write_device_info(writer, channels.back(), log_time, camera.handle, camera.info);
        write_settings(writer, channels.back(), log_time, camera.settings);
    }
    // No single step is checked above; the writer's failure state answers for them together.
    return !writer.failed();
}

}  // namespace recording
