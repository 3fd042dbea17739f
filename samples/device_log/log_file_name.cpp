/*
 * Replaces separators one for one, then appends the suffix: "a/b" becomes "a_b_camera_log.zip".
 */
#include "log_file_name.h"

std::string log_file_name(std::string_view camera_id) {
    std::string name(camera_id);
    for (char& c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    name += "_camera_log.zip";
    return name;
}
