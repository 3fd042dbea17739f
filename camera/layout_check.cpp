// Compiled against whichever TqCameraApi.h the build uses (ours or the one
// in a maker's SDK folder): every record size, every field offset and width
// and every constant the programs rely on, each with a message naming the
// record and field, so a header of another version stops the build at the
// first place the programs would misread. Run, it prints the library's
// version line, which proves the library the build links also loads.
#include <TqCameraApi.h>

#include <cstddef>
#include <cstdio>

// Offset and width of one field.
#define TQ_CHECK_FIELD(record, field, offset, size)                                  \
    static_assert(offsetof(record, field) == (offset),                               \
                  #record "." #field ": the programs expect it at offset " #offset); \
    static_assert(sizeof(static_cast<record*>(nullptr)->field) == (size),            \
                  #record "." #field ": the programs expect it to be " #size " bytes wide")
// The size is checked apart from the fields because fields that keep their offsets say nothing
// about bytes added after the last one. A longer record would change the step between array
// elements and let the library write past a record the caller provides. The macro leaves out the
// final semicolon, so each use supplies it.
#define TQ_CHECK_SIZE(record, size)         \
    static_assert(sizeof(record) == (size), \
                  #record ": the programs expect it to be " #size " bytes")
// The cast gives enumerators and plain integer constants one signed type, so negative codes such
// as -28 compare correctly whatever type the header gives them.
#define TQ_CHECK_VALUE(name, value)                        \
    static_assert(static_cast<long long>(name) == (value), \
                  #name ": the programs expect the value " #value)

// Several records hold pointers, checked below as 8 bytes wide. With 4-byte pointers those widths,
// and the offsets after them, could not hold.
static_assert(sizeof(void*) == 8, "the records are laid out for a 64-bit target");

// From id on, the fields follow each other without a gap: 12 + 32 = 44, 44 + 32 = 76, and so on to
// 204 + 292 = 496, the record's size. Bytes 8 to 11 are covered by no field check.
TQ_CHECK_SIZE(TqDeviceInfo, 496);
TQ_CHECK_FIELD(TqDeviceInfo, handle, 0, 8);
TQ_CHECK_FIELD(TqDeviceInfo, id, 12, 32);
TQ_CHECK_FIELD(TqDeviceInfo, ip, 44, 32);
TQ_CHECK_FIELD(TqDeviceInfo, sn, 76, 64);
TQ_CHECK_FIELD(TqDeviceInfo, firmware_ver, 140, 32);
TQ_CHECK_FIELD(TqDeviceInfo, img_algor_ver, 172, 32);
TQ_CHECK_FIELD(TqDeviceInfo, name, 204, 292);

// Of the 32 bytes just cur_value is pinned, at 4 to 7. Camera::get_int passes a zeroed record to
// the library and reads that field alone, but the whole size must match because the library is
// given the record's address.
TQ_CHECK_SIZE(TqIntValue, 32);
TQ_CHECK_FIELD(TqIntValue, cur_value, 4, 4);
TQ_CHECK_SIZE(TqFloatValue, 32);
TQ_CHECK_FIELD(TqFloatValue, cur_value, 4, 4);

TQ_CHECK_SIZE(TqStreamFrame, 40);
TQ_CHECK_FIELD(TqStreamFrame, frame_type, 0, 4);
TQ_CHECK_FIELD(TqStreamFrame, width, 4, 4);
TQ_CHECK_FIELD(TqStreamFrame, height, 8, 4);
TQ_CHECK_FIELD(TqStreamFrame, channels, 12, 4);
TQ_CHECK_FIELD(TqStreamFrame, frame_data, 16, 8);
TQ_CHECK_FIELD(TqStreamFrame, sensor_timestamp, 24, 8);

TQ_CHECK_SIZE(TqFrameExtInfo, 16);
TQ_CHECK_FIELD(TqFrameExtInfo, depth_frame_id, 0, 4);
TQ_CHECK_FIELD(TqFrameExtInfo, amp_frame_id, 4, 4);
TQ_CHECK_FIELD(TqFrameExtInfo, rgb_frame_id, 8, 4);

// The three stream records are embedded, not pointed to, and lie back to back: 16 + 40 = 56, 56 +
// 40 = 96, 96 + 40 = 136. Their width of 40 must stay equal to the size checked for TqStreamFrame.
TQ_CHECK_SIZE(TqFrameData, 184);
TQ_CHECK_FIELD(TqFrameData, frame_state, 0, 4);
TQ_CHECK_FIELD(TqFrameData, handle, 8, 8);
TQ_CHECK_FIELD(TqFrameData, depth_data, 16, 40);
TQ_CHECK_FIELD(TqFrameData, amp_data, 56, 40);
TQ_CHECK_FIELD(TqFrameData, rgb_data, 96, 40);
// This field ends at 140 and app_result starts at 152, so the 12 bytes between are held in place
// by the offsets but not checked by name.
TQ_CHECK_FIELD(TqFrameData, app_result_kind, 136, 4);
TQ_CHECK_FIELD(TqFrameData, app_result, 152, 8);
TQ_CHECK_FIELD(TqFrameData, ext_info, 176, 8);

TQ_CHECK_SIZE(TqGroundPlane, 16);
TQ_CHECK_FIELD(TqGroundPlane, a, 0, 4);
TQ_CHECK_FIELD(TqGroundPlane, b, 4, 4);
TQ_CHECK_FIELD(TqGroundPlane, c, 8, 4);
TQ_CHECK_FIELD(TqGroundPlane, d, 12, 4);

// The three colour bytes end at 15, and the size of 16 fixes the step from one point to the next
// in an array.
TQ_CHECK_SIZE(TqObstaclePoint, 16);
TQ_CHECK_FIELD(TqObstaclePoint, x, 0, 4);
TQ_CHECK_FIELD(TqObstaclePoint, y, 4, 4);
TQ_CHECK_FIELD(TqObstaclePoint, z, 8, 4);
TQ_CHECK_FIELD(TqObstaclePoint, r, 12, 1);
TQ_CHECK_FIELD(TqObstaclePoint, g, 13, 1);
TQ_CHECK_FIELD(TqObstaclePoint, b, 14, 1);

// type_name closes the record: 148 + 1540 = 1688. Bytes 0 to 55, 84 to 95 and 120 to 143 have no
// field check, so a change of meaning there would pass unnoticed.
TQ_CHECK_SIZE(TqObstacleBox, 1688);
TQ_CHECK_FIELD(TqObstacleBox, width, 56, 4);
TQ_CHECK_FIELD(TqObstacleBox, height, 60, 4);
TQ_CHECK_FIELD(TqObstacleBox, depth, 64, 4);
// This checks the 12 bytes as a whole; the order of the parts inside center is not covered.
TQ_CHECK_FIELD(TqObstacleBox, center, 68, 12);
TQ_CHECK_FIELD(TqObstacleBox, type_idx, 80, 4);
TQ_CHECK_FIELD(TqObstacleBox, prev_id, 96, 8);
TQ_CHECK_FIELD(TqObstacleBox, box_2d_x_min, 104, 4);
TQ_CHECK_FIELD(TqObstacleBox, box_2d_y_min, 108, 4);
TQ_CHECK_FIELD(TqObstacleBox, box_2d_x_max, 112, 4);
TQ_CHECK_FIELD(TqObstacleBox, box_2d_y_max, 116, 4);
TQ_CHECK_FIELD(TqObstacleBox, type_name_len, 144, 4);
TQ_CHECK_FIELD(TqObstacleBox, type_name, 148, 1540);

TQ_CHECK_SIZE(TqObstacleOutput, 48);
TQ_CHECK_FIELD(TqObstacleOutput, state, 0, 4);
// The plane is embedded, so its 16 bytes must agree with the size of TqGroundPlane; number_3d then
// follows at 4 + 16 = 20.
TQ_CHECK_FIELD(TqObstacleOutput, groundPlane, 4, 16);
TQ_CHECK_FIELD(TqObstacleOutput, number_3d, 20, 4);
TQ_CHECK_FIELD(TqObstacleOutput, cloud_data, 24, 8);
TQ_CHECK_FIELD(TqObstacleOutput, number_box, 32, 4);
TQ_CHECK_FIELD(TqObstacleOutput, obstacle_data, 40, 8);

TQ_CHECK_SIZE(TqPalletOutput, 16);
TQ_CHECK_FIELD(TqPalletOutput, ret, 0, 4);
TQ_CHECK_FIELD(TqPalletOutput, x, 4, 4);
TQ_CHECK_FIELD(TqPalletOutput, y, 8, 4);
TQ_CHECK_FIELD(TqPalletOutput, yaw, 12, 4);

// The narrow fields make this layout easy to upset: index takes byte 20, row starts at 22 and col
// ends at 26, while the record runs to 28. Stepping by 26 would misread every point after the
// first.
TQ_CHECK_SIZE(TqCloudPoint, 28);
TQ_CHECK_FIELD(TqCloudPoint, x, 0, 4);
TQ_CHECK_FIELD(TqCloudPoint, y, 4, 4);
TQ_CHECK_FIELD(TqCloudPoint, z, 8, 4);
TQ_CHECK_FIELD(TqCloudPoint, intensity, 12, 4);
TQ_CHECK_FIELD(TqCloudPoint, time, 16, 4);
TQ_CHECK_FIELD(TqCloudPoint, index, 20, 1);
TQ_CHECK_FIELD(TqCloudPoint, row, 22, 2);
TQ_CHECK_FIELD(TqCloudPoint, col, 24, 2);

TQ_CHECK_SIZE(TqPointCloud, 24);
TQ_CHECK_FIELD(TqPointCloud, point_count, 8, 4);
TQ_CHECK_FIELD(TqPointCloud, points, 16, 8);

// status_trampoline copies the whole record by value before it takes the GIL, so the size matters
// as much as the two offsets.
TQ_CHECK_SIZE(TqCameraStatus, 16);
TQ_CHECK_FIELD(TqCameraStatus, status, 0, 4);
TQ_CHECK_FIELD(TqCameraStatus, timestamp, 8, 8);

// The first 72 bytes have no field check; the size and the offsets from accel_x on still catch
// anything inserted among them.
TQ_CHECK_SIZE(TqImuData, 104);
TQ_CHECK_FIELD(TqImuData, accel_x, 72, 4);
TQ_CHECK_FIELD(TqImuData, accel_y, 76, 4);
TQ_CHECK_FIELD(TqImuData, accel_z, 80, 4);
TQ_CHECK_FIELD(TqImuData, gyro_x, 84, 4);
TQ_CHECK_FIELD(TqImuData, gyro_y, 88, 4);
TQ_CHECK_FIELD(TqImuData, gyro_z, 92, 4);
TQ_CHECK_FIELD(TqImuData, timestamp, 96, 8);

// The constants the programs pass to the library or compare its answers with.
TQ_CHECK_VALUE(TQ_SUCCESS, 0);
// Error codes are negative, and the camera methods rely on the sign: a result >= 0 counts as
// success.
TQ_CHECK_VALUE(TQ_E_NOT_SUPPORTED, -2);
TQ_CHECK_VALUE(TQ_E_RECONNECTING, -5);
TQ_CHECK_VALUE(TQ_E_FRAME_ID_NOT_MATCH, -28);
TQ_CHECK_VALUE(TQ_E_MULTI_MACHINE_SIGNAL, -29);
TQ_CHECK_VALUE(TQ_INT_DEPTH_WIDTH, 1021);
TQ_CHECK_VALUE(TQ_INT_DEPTH_HEIGHT, 1022);
TQ_CHECK_VALUE(TQ_INT_DEPTH_DATA_TYPE, 1026);
TQ_CHECK_VALUE(TQ_INT_RGB_WIDTH, 1041);
TQ_CHECK_VALUE(TQ_INT_RGB_HEIGHT, 1042);
TQ_CHECK_VALUE(TQ_INT_OPTION_1045, 1045);
TQ_CHECK_VALUE(TQ_INT_RGB_CHANNELS, 1046);
TQ_CHECK_VALUE(TQ_INT_RGB_DATA_TYPE, 1047);
TQ_CHECK_VALUE(TQ_INT_OPTION_1062, 1062);
TQ_CHECK_VALUE(TQ_INT_ALGORITHM_MODE, 1065);
// Camera::start reads this setting and Camera::set_int watches for its id, to keep the cached work
// mode current.
TQ_CHECK_VALUE(TQ_INT_WORK_MODE, 1069);
TQ_CHECK_VALUE(TQ_INT_OPTION_1077, 1077);
TQ_CHECK_VALUE(TQ_INT_OPTION_1101, 1101);
TQ_CHECK_VALUE(TQ_INT_OPTION_1102, 1102);
TQ_CHECK_VALUE(TQ_FLOAT_DEPTH_FPS, 2004);
TQ_CHECK_VALUE(TQ_FLOAT_RGB_FPS, 2006);
TQ_CHECK_VALUE(TQ_BOOL_ENABLE_DEPTH_STREAM, 3002);
TQ_CHECK_VALUE(TQ_BOOL_ENABLE_AMP_STREAM, 3003);
TQ_CHECK_VALUE(TQ_BOOL_OPTION_3007, 3007);
TQ_CHECK_VALUE(TQ_BOOL_ENABLE_RGB_STREAM, 3011);
TQ_CHECK_VALUE(TQ_BOOL_OPTION_3020, 3020);
TQ_CHECK_VALUE(TQ_BOOL_OPTION_3023, 3023);
TQ_CHECK_VALUE(TQ_STRING_DEVICE_LOG_NAME, 4002);
TQ_CHECK_VALUE(TQ_STRING_ALGORITHM_PARAMS, 4005);
TQ_CHECK_VALUE(TQ_STRING_ALGORITHM_VERSION, 4006);
TQ_CHECK_VALUE(TQ_CMD_GET_NEW_FRAME, 5001);
TQ_CHECK_VALUE(TQ_CMD_SOFT_TRIGGER, 5008);
TQ_CHECK_VALUE(TQ_PTR_RGB_DATA, 6001);
TQ_CHECK_VALUE(TQ_PTR_DEPTH_DATA, 6003);
TQ_CHECK_VALUE(TQ_PTR_XYZ_IMAGE, 6004);
TQ_CHECK_VALUE(TQ_PTR_ALGORITHM_OUTPUT, 6008);
TQ_CHECK_VALUE(TQ_PTR_FRAME_DATA, 6009);
TQ_CHECK_VALUE(TQ_PTR_XYZ_DATA, 6020);
TQ_CHECK_VALUE(TQ_OPEN_MODE_INDEX, 0);
TQ_CHECK_VALUE(TQ_OPEN_MODE_IP, 1);
// Camera::start falls back to continuous when the mode cannot be read, and get_frame asks for a
// trigger just when the cached mode equals the soft-trigger value.
TQ_CHECK_VALUE(TQ_WORK_MODE_CONTINUOUS, 0);
TQ_CHECK_VALUE(TQ_WORK_MODE_SOFT_TRIGGER, 1);
TQ_CHECK_VALUE(TQ_ELEMENT_8U, 0);
TQ_CHECK_VALUE(TQ_ELEMENT_16U, 2);
TQ_CHECK_VALUE(TQ_ELEMENT_32F, 5);
TQ_CHECK_VALUE(TQ_ALGORITHM_MODE_PALLET, 2);
TQ_CHECK_VALUE(TQ_ALGORITHM_MODE_OBSTACLE, 4);
// Result kinds are numbered apart from algorithm modes: pallet is 2 as a mode but 17 as a result,
// so the two sets cannot be swapped.
TQ_CHECK_VALUE(TQ_APP_RESULT_PALLET, 17);
TQ_CHECK_VALUE(TQ_APP_RESULT_OBSTACLE, 19);
TQ_CHECK_VALUE(TQ_CAMERA_STATUS_CLOSED, 0);
TQ_CHECK_VALUE(TQ_CAMERA_STATUS_OPENED, 1);
TQ_CHECK_VALUE(TQ_CAMERA_STATUS_STREAMING, 2);
TQ_CHECK_VALUE(TQ_CAMERA_STATUS_RECONNECTING, 3);
TQ_CHECK_VALUE(TQ_CAMERA_STATUS_RECONNECTED, 4);

int main() {
    // The assertions need nothing but the header; this call is what makes the program depend on
    // the library itself.
    const char* version = DcGetApiVersion();
    // A null version is replaced because printing a null pointer with %s is undefined. The second
    // output line is fixed text: it holds because the program could not have compiled otherwise.
    std::printf("camera library: %s\nthe header's records match what the programs expect\n",
                version != nullptr ? version : "(no version text)");
    return 0;
}
