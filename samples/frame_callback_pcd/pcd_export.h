// Writing a frame's point cloud to an ASCII PCD 0.7 file on request.
#pragma once

#include <TqCameraApi.h>

#include <atomic>
#include <cstdint>
#include <string>

// One pending request for a point-cloud file. The main thread sets it on 's'
// or 'S'; export_point_cloud clears it after one export attempt, so requests
// made before or during that export give one file.
extern std::atomic<bool> save_requested;

// Called on the library's callback thread for every frame with depth data.
// Does nothing for a null cloud (the request stays pending) or without a
// request; otherwise writes "SavePointCloudToPCD_<seconds>.pcd" into the
// working directory, prints the outcome and clears the request.
void export_point_cloud(const TqPointCloud* cloud);

// Writes `cloud` to `file_name` (created or replaced), whole or not at all: a
// file that cannot be completed leaves nothing under that name. Prints the
// reason of a failure, or the saved-to line on success. False when the cloud is
// null or empty, or when the file cannot be created, written or closed.
bool SavePointCloudToPCD(const TqPointCloud* cloud, const char* file_name);

// Whole seconds of a wall-clock count of 100-ns ticks since 1970, truncated
// toward zero.
int64_t whole_seconds_from_ticks(int64_t ticks);

// The system wall clock as whole seconds since 1970 (via 100-ns ticks).
int64_t wall_clock_seconds();

// "SavePointCloudToPCD_" + seconds in decimal + ".pcd"; never a directory part.
std::string pcd_file_name(int64_t seconds);
