/*
 * TqCameraApi.h - C interface of the time-of-flight camera library.
 *
 * Every operation returns a signed 32-bit result code: 0 success, above 0 a
 * warning, below 0 an error. Records, buffers and texts handed out by the
 * library stay owned by it: a frame record is valid until the camera's next
 * TQ_CMD_GET_NEW_FRAME, or, when passed to a callback, until the callback
 * returns. Callbacks run on library threads.
 *
 * The records are a binary interface: offsets and sizes are fixed for a
 * little-endian 64-bit target and checked below.
 */
#ifndef TQ_CAMERA_API_H
#define TQ_CAMERA_API_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define TQ_API __declspec(dllimport)
#elif defined(TQ_CAMERA_API_BUILD)
#define TQ_API __attribute__((visibility("default")))
#else
#define TQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------- */
enum TqResultCode {
    TQ_SUCCESS = 0,
    TQ_W_VALUE_ADJUSTED = 1,      /**< warning: the value was clamped to its range */
    TQ_W_NOT_APPLIED = 2,         /**< warning: accepted, takes effect on the next stream start */
    TQ_E_FAILED = -1,             /**< unspecified failure */
    TQ_E_NOT_SUPPORTED = -2,      /**< the camera does not support this item */
    TQ_E_INVALID_PARAMETER = -3,  /**< an argument is null or out of range */
    TQ_E_INVALID_HANDLE = -4,     /**< the handle names no open camera */
    TQ_E_RECONNECTING = -5,       /**< the connection is being re-established; not fatal */
    TQ_E_DEVICE_NOT_FOUND = -6,   /**< no camera answers at the given address */
    TQ_E_STREAM_NOT_STARTED = -7, /**< the operation needs a running stream */
    TQ_E_TIMEOUT = -8,            /**< no frame arrived in time */
    TQ_E_NO_DATA = -9,            /**< the item holds no data for the current frame */
    TQ_E_FILE_IO = -10,           /**< a file could not be written */
    TQ_E_BUSY = -11,              /**< the camera is used by another operation */
    TQ_E_FRAME_ID_NOT_MATCH =
        -28, /**< the streams of the frame do not share one frame id; frame usable */
    TQ_E_MULTI_MACHINE_SIGNAL = -29 /**< interference from another camera; frame usable */
};

/* ---------------------------------------------------------------------------
 * Identifiers. The thousands digit gives the kind: 1xxx integer, 2xxx float,
 * 3xxx boolean, 4xxx text, 5xxx command, 6xxx pointer.
 * ------------------------------------------------------------------------- */
enum TqIdentifier {
    TQ_INT_DEPTH_WIDTH = 1021,
    TQ_INT_DEPTH_HEIGHT = 1022,
    TQ_INT_DEPTH_DATA_TYPE = 1026,
    TQ_INT_RGB_WIDTH = 1041,
    TQ_INT_RGB_HEIGHT = 1042,
    TQ_INT_OPTION_1045 = 1045,
    TQ_INT_RGB_CHANNELS = 1046,
    TQ_INT_RGB_DATA_TYPE = 1047,
    TQ_INT_OPTION_1062 = 1062,
    TQ_INT_ALGORITHM_MODE = 1065,
    TQ_INT_WORK_MODE = 1069,
    TQ_INT_OPTION_1077 = 1077,
    TQ_INT_OPTION_1101 = 1101,
    TQ_INT_OPTION_1102 = 1102,

    TQ_FLOAT_DEPTH_FPS = 2004,
    TQ_FLOAT_RGB_FPS = 2006,

    TQ_BOOL_ENABLE_DEPTH_STREAM = 3002,
    TQ_BOOL_ENABLE_AMP_STREAM = 3003,
    TQ_BOOL_OPTION_3007 = 3007,
    TQ_BOOL_ENABLE_RGB_STREAM = 3011,
    TQ_BOOL_OPTION_3020 = 3020,
    TQ_BOOL_OPTION_3023 = 3023,

    TQ_STRING_DEVICE_LOG_NAME = 4002,
    TQ_STRING_ALGORITHM_PARAMS = 4005,
    TQ_STRING_ALGORITHM_VERSION = 4006,

    TQ_CMD_GET_NEW_FRAME = 5001,
    TQ_CMD_SOFT_TRIGGER = 5008,

    TQ_PTR_RGB_DATA = 6001,
    TQ_PTR_DEPTH_DATA = 6003,
    TQ_PTR_XYZ_IMAGE = 6004,
    TQ_PTR_ALGORITHM_OUTPUT = 6008,
    TQ_PTR_FRAME_DATA = 6009,
    TQ_PTR_XYZ_DATA = 6020
};

/** Open modes of DcOpenDevice. */
enum TqOpenMode {
    TQ_OPEN_MODE_INDEX = 0, /**< parameter "0": the first listed camera */
    TQ_OPEN_MODE_IP = 1     /**< parameter: the camera's IP address as text */
};

/** Work modes read from TQ_INT_WORK_MODE. */
enum TqWorkMode {
    TQ_WORK_MODE_CONTINUOUS = 0,
    TQ_WORK_MODE_SOFT_TRIGGER = 1 /**< a frame per TQ_CMD_SOFT_TRIGGER */
};

/** Element type codes (the image library's element depth codes). */
enum TqElementType { TQ_ELEMENT_8U = 0, TQ_ELEMENT_16U = 2, TQ_ELEMENT_32F = 5 };

/** Values of TQ_INT_ALGORITHM_MODE. */
enum TqAlgorithmMode {
    TQ_ALGORITHM_MODE_NONE = 0,
    TQ_ALGORITHM_MODE_PALLET = 2,  /**< result record: TqPalletOutput */
    TQ_ALGORITHM_MODE_OBSTACLE = 4 /**< result record: TqObstacleOutput */
};

/** Kinds of application result carried by a TqFrameData. */
enum TqAppResultKind {
    TQ_APP_RESULT_NONE = 0,
    TQ_APP_RESULT_PALLET = 17,  /**< app_result points to a TqPalletOutput */
    TQ_APP_RESULT_OBSTACLE = 19 /**< app_result points to a TqObstacleOutput */
};

/** States reported through the camera status callback. */
enum TqCameraStatusCode {
    TQ_CAMERA_STATUS_CLOSED = 0,
    TQ_CAMERA_STATUS_OPENED = 1,
    TQ_CAMERA_STATUS_STREAMING = 2,
    TQ_CAMERA_STATUS_RECONNECTING = 3,
    TQ_CAMERA_STATUS_RECONNECTED = 4
};

/* ---------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------- */

/** One camera; DcGetDeviceList hands out a contiguous array (stride 496). */
typedef struct TqDeviceInfo {
    uint64_t handle;        /**< 0: camera handle */
    uint8_t reserved0[4];   /**< 8: library use */
    char id[32];            /**< 12: camera id, NUL-terminated */
    char ip[32];            /**< 44: IP address text */
    char sn[64];            /**< 76: serial number */
    char firmware_ver[32];  /**< 140: firmware version */
    char img_algor_ver[32]; /**< 172: image-algorithm version */
    char name[292];         /**< 204: camera name */
} TqDeviceInfo;

/** An integer item; filled by DcGetIntValue. */
typedef struct TqIntValue {
    int32_t reserved0;    /**< 0: library use */
    int32_t cur_value;    /**< 4: current value */
    int32_t reserved1[6]; /**< 8: library use (range, step, default) */
} TqIntValue;

/** A float item; filled by DcGetFloatValue. */
typedef struct TqFloatValue {
    int32_t reserved0;    /**< 0: library use */
    float cur_value;      /**< 4: current value */
    int32_t reserved1[6]; /**< 8: library use */
} TqFloatValue;

/** One image stream inside a frame. */
typedef struct TqStreamFrame {
    int32_t frame_type;       /**< 0: element type code, low 3 bits used */
    int32_t width;            /**< 4: columns */
    int32_t height;           /**< 8: rows */
    int32_t channels;         /**< 12: values per pixel */
    void* frame_data;         /**< 16: first pixel, rows packed; null when absent */
    int64_t sensor_timestamp; /**< 24: sensor capture time stamp */
    uint8_t reserved0[8];     /**< 32: library use */
} TqStreamFrame;

/** Frame ids of the streams of one frame. */
typedef struct TqFrameExtInfo {
    int32_t depth_frame_id; /**< 0 */
    int32_t amp_frame_id;   /**< 4 */
    int32_t rgb_frame_id;   /**< 8 */
    int32_t reserved0;      /**< 12: library use */
} TqFrameExtInfo;

/** One frame of one camera. */
typedef struct TqFrameData {
    int32_t frame_state;      /**< 0: 0 good; -28, -29 usable; other: unusable */
    uint8_t reserved0[4];     /**< 4: padding */
    uint64_t handle;          /**< 8: the camera's handle */
    TqStreamFrame depth_data; /**< 16: depth stream */
    TqStreamFrame amp_data;   /**< 56: amplitude stream */
    TqStreamFrame rgb_data;   /**< 96: RGB stream */
    int32_t app_result_kind;  /**< 136: TqAppResultKind */
    uint8_t reserved1[12];    /**< 140: library use */
    void* app_result;         /**< 152: application result record or null */
    uint8_t reserved2[16];    /**< 160: library use */
    TqFrameExtInfo* ext_info; /**< 176: may be null */
} TqFrameData;

/** Ground plane a*x + b*y + c*z + d = 0 of an obstacle result. */
typedef struct TqGroundPlane {
    float a; /**< 0 */
    float b; /**< 4 */
    float c; /**< 8 */
    float d; /**< 12 */
} TqGroundPlane;

/** One point of an obstacle result's cloud (16 bytes, no gaps). */
typedef struct TqObstaclePoint {
    float x;           /**< 0 */
    float y;           /**< 4 */
    float z;           /**< 8 */
    uint8_t r;         /**< 12 */
    uint8_t g;         /**< 13 */
    uint8_t b;         /**< 14 */
    uint8_t reserved0; /**< 15 */
} TqObstaclePoint;

/** One detected obstacle (1688 bytes, no gaps). */
typedef struct TqObstacleBox {
    uint8_t reserved0[56]; /**< 0: library use */
    float width;           /**< 56: extent */
    float height;          /**< 60 */
    float depth;           /**< 64 */
    float center[3];       /**< 68: centre, in stored order */
    int32_t type_idx;      /**< 80: index of the obstacle type */
    uint8_t reserved1[12]; /**< 84: library use */
    int64_t prev_id;       /**< 96: id of the same obstacle in the previous frame */
    float box_2d_x_min;    /**< 104: image bounding rectangle */
    float box_2d_y_min;    /**< 108 */
    float box_2d_x_max;    /**< 112 */
    float box_2d_y_max;    /**< 116 */
    uint8_t reserved2[24]; /**< 120: library use */
    int32_t type_name_len; /**< 144: as stored; not a bound */
    char type_name[1540];  /**< 148: NUL-terminated inside the entry */
} TqObstacleBox;

/** Result of obstacle avoidance (algorithm mode 4, result kind 19). */
typedef struct TqObstacleOutput {
    int32_t state;                /**< 0: 0 success; else nothing else is valid */
    TqGroundPlane groundPlane;    /**< 4: detected ground plane */
    uint32_t number_3d;           /**< 20: entries in cloud_data */
    TqObstaclePoint* cloud_data;  /**< 24: or null */
    uint32_t number_box;          /**< 32: entries in obstacle_data */
    uint8_t reserved0[4];         /**< 36: padding */
    TqObstacleBox* obstacle_data; /**< 40: or null */
} TqObstacleOutput;

/** Result of pallet recognition (algorithm mode 2, result kind 17). */
typedef struct TqPalletOutput {
    int32_t ret; /**< 0: recognition return value */
    float x;     /**< 4: position */
    float y;     /**< 8 */
    float yaw;   /**< 12: rotation */
} TqPalletOutput;

/** One point of a frame's point cloud (28 bytes, no gaps). */
typedef struct TqCloudPoint {
    float x;              /**< 0 */
    float y;              /**< 4 */
    float z;              /**< 8 */
    uint32_t intensity;   /**< 12 */
    int32_t time;         /**< 16 */
    uint8_t index;        /**< 20 */
    uint8_t reserved0;    /**< 21 */
    uint16_t row;         /**< 22 */
    uint16_t col;         /**< 24 */
    uint8_t reserved1[2]; /**< 26 */
} TqCloudPoint;

/** A frame's point cloud (TQ_PTR_XYZ_DATA). */
typedef struct TqPointCloud {
    uint8_t reserved0[8]; /**< 0: library use */
    uint32_t point_count; /**< 8: points in the array */
    uint8_t reserved1[4]; /**< 12: padding */
    TqCloudPoint* points; /**< 16: first of point_count points */
} TqPointCloud;

/** A change of a camera's connection or streaming state. */
typedef struct TqCameraStatus {
    int32_t status;       /**< 0: TqCameraStatusCode */
    uint8_t reserved0[4]; /**< 4: padding */
    uint64_t timestamp;   /**< 8: when the library stamped the change */
} TqCameraStatus;

/** One sample of the inertial measurement unit. */
typedef struct TqImuData {
    uint8_t reserved0[72]; /**< 0: library use */
    float accel_x;         /**< 72: m/s^2 */
    float accel_y;         /**< 76 */
    float accel_z;         /**< 80 */
    float gyro_x;          /**< 84: rad/s */
    float gyro_y;          /**< 88 */
    float gyro_z;          /**< 92 */
    int64_t timestamp;     /**< 96: microseconds */
} TqImuData;

/* ---------------------------------------------------------------------------
 * Callbacks
 * ------------------------------------------------------------------------- */
typedef void (*TqFrameCallback)(TqFrameData* frame, void* user);
typedef void (*TqCameraStatusCallback)(const TqCameraStatus* status, void* user);
typedef void (*TqImuDataCallback)(const TqImuData* sample, void* user);

/* ---------------------------------------------------------------------------
 * Operations. Each returns a result code unless it names another result.
 * What the library hands out (records, arrays, buffers, texts) stays the
 * library's: the caller reads it while it is valid and never frees or writes
 * it; what the caller passes in to be filled stays the caller's.
 * ------------------------------------------------------------------------- */

/** Sets up the library's own log output (a level, on or off, the folder of
 *  its log files, a mode). A program's first call, once, from its starting
 *  thread. */
TQ_API int32_t DcSetInfoOutput(int32_t level, bool enable, const char* path, int32_t mode);
/** The library's version text. The library's, valid while it is loaded; any thread. */
TQ_API const char* DcGetApiVersion(void);
/** The library's message for a result code. The library's, valid while it
 *  is loaded; any thread. */
TQ_API const char* DcGetErrorString(int32_t code);

/** Lists the cameras: *list receives the library's array of *count records
 *  (stride 496; nothing to read when *count is 0 or less). flags: 4. The
 *  array is the library's; read it before the next call of this function. */
TQ_API int32_t DcGetDeviceList(TqDeviceInfo** list, int32_t* count, int32_t flags);
/** Opens a camera: mode TQ_OPEN_MODE_INDEX with "0" (the first listed one) or
 *  TQ_OPEN_MODE_IP with its IP text. Writes its handle to *handle and fills
 *  the caller's *info. Each camera's opening thread is the caller's choice
 *  (one worker per camera opens its own). */
TQ_API int32_t DcOpenDevice(int32_t mode, const char* param, uint64_t* handle, TqDeviceInfo* info);
/** Closes the camera: everything it handed out stops being valid and the
 *  handle names no camera. Call it once no other thread uses the handle. */
TQ_API int32_t DcCloseDevice(uint64_t handle);
/** Starts the camera's frames (and IMU samples); settings and callbacks come before it. */
TQ_API int32_t DcStartStream(uint64_t handle);
/** Stops the camera's frames; at a normal end, before DcCloseDevice. */
TQ_API int32_t DcStopStream(uint64_t handle);

/** Reads a boolean setting (3xxx) into the caller's bool. */
TQ_API int32_t DcGetBoolValue(uint64_t handle, int32_t id, bool* value);
/** Writes a boolean setting (3xxx). */
TQ_API int32_t DcSetBoolValue(uint64_t handle, int32_t id, bool value);
/** Reads an integer setting (1xxx) into the caller's record (cur_value). */
TQ_API int32_t DcGetIntValue(uint64_t handle, int32_t id, TqIntValue* value);
/** Writes an integer setting (1xxx). */
TQ_API int32_t DcSetIntValue(uint64_t handle, int32_t id, int32_t value);
/** Reads a float setting (2xxx) into the caller's record (cur_value), which
 *  the caller clears first. */
TQ_API int32_t DcGetFloatValue(uint64_t handle, int32_t id, TqFloatValue* value);
/** Reads a text setting (4xxx): *value, set to null by the caller first,
 *  receives the library's NUL-terminated text or stays null. Read the text
 *  at once; it is the library's. */
TQ_API int32_t DcGetStringValue(uint64_t handle, int32_t id, char** value);
/** Writes a text setting (4xxx). TQ_STRING_DEVICE_LOG_NAME: the library
 *  fetches the camera's log archive into the file of that name. */
TQ_API int32_t DcSetStringValue(uint64_t handle, int32_t id, const char* value);
/** An item of the current frame (6xxx): *value, set to null by the caller
 *  first, receives its address; null after 0 means the frame has none. The
 *  item is the library's, valid until the camera's next
 *  TQ_CMD_GET_NEW_FRAME, or inside a frame callback until it returns: ask
 *  on the thread that fetched the frame, or inside the callback. */
TQ_API int32_t DcGetPtrValue(uint64_t handle, int32_t id, void** value);

/** TQ_CMD_GET_NEW_FRAME waits for the next frame and makes it current (0,
 *  TQ_E_FRAME_ID_NOT_MATCH and TQ_E_MULTI_MACHINE_SIGNAL: a frame is ready);
 *  what the frame before handed out stops being valid. TQ_CMD_SOFT_TRIGGER
 *  asks a camera in software-trigger work mode for one frame, also from a
 *  thread of its own beside the one that fetches. */
TQ_API int32_t DcSetCmd(uint64_t handle, int32_t command);
/** A named control with the caller's 32-bit argument: "SetObstacleMode"
 *  (in), "GetObstacleIO" (out), "TqSetPrivilege" (in: 1, with a listed
 *  camera's handle before it is opened). */
TQ_API int32_t DcSpecialControl(uint64_t handle, const char* command, void* argument);
/** Writes the current frame's points to a file of that name; from the
 *  thread that may read the current frame (as DcGetPtrValue). */
TQ_API int32_t DcSaveXYZ(uint64_t handle, const char* file_name);

/** Registers the frame callback: the library calls it on a thread of its
 *  own, one frame at a time, with its TqFrameData (valid until the callback
 *  returns) and `user` untouched. Register before DcStartStream. */
TQ_API int32_t DcRegisterFrameCallback(uint64_t handle, TqFrameCallback callback, void* user);
/** Removes the frame callback: once this returns, no call of it runs or comes. */
TQ_API int32_t DcUnregisterFrameCallback(uint64_t handle);
/** Registers the status callback: called on a library thread with its
 *  TqCameraStatus (valid during the call) and `user` untouched. */
TQ_API int32_t DcRegisterCameraStatusCallback(uint64_t handle, TqCameraStatusCallback callback,
                                              void* user);
/** Removes the status callback: once this returns, no call of it runs or comes. */
TQ_API int32_t DcUnregisterCameraStatusCallback(uint64_t handle);
/** Registers the IMU callback: called on a library thread with its
 *  TqImuData (valid during the call; may be null) and `user` untouched. */
TQ_API int32_t DcRegisterImuDataCallback(uint64_t handle, TqImuDataCallback callback, void* user);
/** Removes the IMU callback: once this returns, no call of it runs or comes. */
TQ_API int32_t DcUnregisterImuDataCallback(uint64_t handle);

/* Library-wide options, set from the starting thread before the device list;
 * the programs do not read their results. */
/** GPU processing on or off. */
TQ_API int32_t DcSetGpuEnable(bool enable);
/** PTP clock synchronisation on or off. */
TQ_API int32_t DcSetPtpEnable(bool enable);
/** The JPEG decoder the library uses, by number. */
TQ_API int32_t DcSetJpegDecodeMethod(int32_t method);
/** Parallel processing inside the library, by number. */
TQ_API int32_t DcSetParallelThread(int32_t threads);
/** How many log files the library keeps. */
TQ_API int32_t DcSetMaxLogFile(int32_t files);
/** How large one log file of the library may grow, in bytes. */
TQ_API int32_t DcSetMaxLogFileSize(int32_t bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---------------------------------------------------------------------------
 * Layout checks
 * ------------------------------------------------------------------------- */
#ifdef __cplusplus
#define TQ_STATIC_ASSERT static_assert
#else
#define TQ_STATIC_ASSERT _Static_assert
#endif

TQ_STATIC_ASSERT(sizeof(void*) == 8, "the records are laid out for a 64-bit target");

TQ_STATIC_ASSERT(sizeof(TqDeviceInfo) == 496, "TqDeviceInfo size");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, handle) == 0, "TqDeviceInfo.handle");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, id) == 12, "TqDeviceInfo.id");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, ip) == 44, "TqDeviceInfo.ip");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, sn) == 76, "TqDeviceInfo.sn");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, firmware_ver) == 140, "TqDeviceInfo.firmware_ver");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, img_algor_ver) == 172, "TqDeviceInfo.img_algor_ver");
TQ_STATIC_ASSERT(offsetof(TqDeviceInfo, name) == 204, "TqDeviceInfo.name");

TQ_STATIC_ASSERT(sizeof(TqIntValue) == 32, "TqIntValue size");
TQ_STATIC_ASSERT(offsetof(TqIntValue, cur_value) == 4, "TqIntValue.cur_value");
TQ_STATIC_ASSERT(sizeof(TqFloatValue) == 32, "TqFloatValue size");
TQ_STATIC_ASSERT(offsetof(TqFloatValue, cur_value) == 4, "TqFloatValue.cur_value");

TQ_STATIC_ASSERT(sizeof(TqStreamFrame) == 40, "TqStreamFrame size");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, frame_type) == 0, "TqStreamFrame.frame_type");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, width) == 4, "TqStreamFrame.width");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, height) == 8, "TqStreamFrame.height");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, channels) == 12, "TqStreamFrame.channels");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, frame_data) == 16, "TqStreamFrame.frame_data");
TQ_STATIC_ASSERT(offsetof(TqStreamFrame, sensor_timestamp) == 24, "TqStreamFrame.sensor_timestamp");

TQ_STATIC_ASSERT(sizeof(TqFrameData) == 184, "TqFrameData size");
TQ_STATIC_ASSERT(offsetof(TqFrameData, frame_state) == 0, "TqFrameData.frame_state");
TQ_STATIC_ASSERT(offsetof(TqFrameData, handle) == 8, "TqFrameData.handle");
TQ_STATIC_ASSERT(offsetof(TqFrameData, depth_data) == 16, "TqFrameData.depth_data");
TQ_STATIC_ASSERT(offsetof(TqFrameData, amp_data) == 56, "TqFrameData.amp_data");
TQ_STATIC_ASSERT(offsetof(TqFrameData, rgb_data) == 96, "TqFrameData.rgb_data");
TQ_STATIC_ASSERT(offsetof(TqFrameData, app_result_kind) == 136, "TqFrameData.app_result_kind");
TQ_STATIC_ASSERT(offsetof(TqFrameData, app_result) == 152, "TqFrameData.app_result");
TQ_STATIC_ASSERT(offsetof(TqFrameData, ext_info) == 176, "TqFrameData.ext_info");

TQ_STATIC_ASSERT(offsetof(TqFrameExtInfo, depth_frame_id) == 0, "TqFrameExtInfo.depth_frame_id");
TQ_STATIC_ASSERT(offsetof(TqFrameExtInfo, amp_frame_id) == 4, "TqFrameExtInfo.amp_frame_id");
TQ_STATIC_ASSERT(offsetof(TqFrameExtInfo, rgb_frame_id) == 8, "TqFrameExtInfo.rgb_frame_id");

TQ_STATIC_ASSERT(sizeof(TqObstacleOutput) == 48, "TqObstacleOutput size");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, state) == 0, "TqObstacleOutput.state");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, groundPlane) == 4, "TqObstacleOutput.groundPlane");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, groundPlane.a) == 4, "TqObstacleOutput.groundPlane.a");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, number_3d) == 20, "TqObstacleOutput.number_3d");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, cloud_data) == 24, "TqObstacleOutput.cloud_data");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, number_box) == 32, "TqObstacleOutput.number_box");
TQ_STATIC_ASSERT(offsetof(TqObstacleOutput, obstacle_data) == 40, "TqObstacleOutput.obstacle_data");

TQ_STATIC_ASSERT(sizeof(TqObstaclePoint) == 16, "TqObstaclePoint size");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, x) == 0, "TqObstaclePoint.x");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, y) == 4, "TqObstaclePoint.y");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, z) == 8, "TqObstaclePoint.z");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, r) == 12, "TqObstaclePoint.r");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, g) == 13, "TqObstaclePoint.g");
TQ_STATIC_ASSERT(offsetof(TqObstaclePoint, b) == 14, "TqObstaclePoint.b");

TQ_STATIC_ASSERT(sizeof(TqObstacleBox) == 1688, "TqObstacleBox size");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, width) == 56, "TqObstacleBox.width");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, height) == 60, "TqObstacleBox.height");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, depth) == 64, "TqObstacleBox.depth");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, center) == 68, "TqObstacleBox.center");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, type_idx) == 80, "TqObstacleBox.type_idx");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, prev_id) == 96, "TqObstacleBox.prev_id");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, box_2d_x_min) == 104, "TqObstacleBox.box_2d_x_min");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, box_2d_y_min) == 108, "TqObstacleBox.box_2d_y_min");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, box_2d_x_max) == 112, "TqObstacleBox.box_2d_x_max");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, box_2d_y_max) == 116, "TqObstacleBox.box_2d_y_max");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, type_name_len) == 144, "TqObstacleBox.type_name_len");
TQ_STATIC_ASSERT(offsetof(TqObstacleBox, type_name) == 148, "TqObstacleBox.type_name");

TQ_STATIC_ASSERT(sizeof(TqPalletOutput) == 16, "TqPalletOutput size");
TQ_STATIC_ASSERT(offsetof(TqPalletOutput, ret) == 0, "TqPalletOutput.ret");
TQ_STATIC_ASSERT(offsetof(TqPalletOutput, x) == 4, "TqPalletOutput.x");
TQ_STATIC_ASSERT(offsetof(TqPalletOutput, y) == 8, "TqPalletOutput.y");
TQ_STATIC_ASSERT(offsetof(TqPalletOutput, yaw) == 12, "TqPalletOutput.yaw");

TQ_STATIC_ASSERT(sizeof(TqCloudPoint) == 28, "TqCloudPoint size");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, x) == 0, "TqCloudPoint.x");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, y) == 4, "TqCloudPoint.y");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, z) == 8, "TqCloudPoint.z");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, intensity) == 12, "TqCloudPoint.intensity");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, time) == 16, "TqCloudPoint.time");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, index) == 20, "TqCloudPoint.index");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, row) == 22, "TqCloudPoint.row");
TQ_STATIC_ASSERT(offsetof(TqCloudPoint, col) == 24, "TqCloudPoint.col");

TQ_STATIC_ASSERT(sizeof(TqPointCloud) == 24, "TqPointCloud size");
TQ_STATIC_ASSERT(offsetof(TqPointCloud, point_count) == 8, "TqPointCloud.point_count");
TQ_STATIC_ASSERT(offsetof(TqPointCloud, points) == 16, "TqPointCloud.points");

TQ_STATIC_ASSERT(sizeof(TqCameraStatus) == 16, "TqCameraStatus size");
TQ_STATIC_ASSERT(offsetof(TqCameraStatus, status) == 0, "TqCameraStatus.status");
TQ_STATIC_ASSERT(offsetof(TqCameraStatus, timestamp) == 8, "TqCameraStatus.timestamp");

TQ_STATIC_ASSERT(sizeof(TqImuData) == 104, "TqImuData size");
TQ_STATIC_ASSERT(offsetof(TqImuData, accel_x) == 72, "TqImuData.accel_x");
TQ_STATIC_ASSERT(offsetof(TqImuData, accel_y) == 76, "TqImuData.accel_y");
TQ_STATIC_ASSERT(offsetof(TqImuData, accel_z) == 80, "TqImuData.accel_z");
TQ_STATIC_ASSERT(offsetof(TqImuData, gyro_x) == 84, "TqImuData.gyro_x");
TQ_STATIC_ASSERT(offsetof(TqImuData, gyro_y) == 88, "TqImuData.gyro_y");
TQ_STATIC_ASSERT(offsetof(TqImuData, gyro_z) == 92, "TqImuData.gyro_z");
TQ_STATIC_ASSERT(offsetof(TqImuData, timestamp) == 96, "TqImuData.timestamp");

#undef TQ_STATIC_ASSERT

#endif /* TQ_CAMERA_API_H */
