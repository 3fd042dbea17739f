#include "camera_status.h"

#include <iostream>
#include <sstream>

#include "console.h"

const char* camera_status_text(int32_t status) {
    switch (status) {
        case TQ_CAMERA_STATUS_CLOSED:
            return "Not on/closed";
        case TQ_CAMERA_STATUS_OPENED:
            return "Opened but not streamed";
        case TQ_CAMERA_STATUS_STREAMING:
            return "Turned on and started stream";
        case TQ_CAMERA_STATUS_RECONNECTING:
            return "The broken line is being reconnected";
        case TQ_CAMERA_STATUS_RECONNECTED:
            return "The reconnection was successful";
        default:
            return "Unknown";
    }
}

void write_status_block(std::ostream& out, const TqCameraStatus& status,
                        const camera_context& context) {
    // Full-width punctuation as GBK bytes: \xa1\xbe and \xa1\xbf are the
    // lenticular brackets, \xa3\xa8 and \xa3\xa9 the parentheses, \xa3\xba the colon.
    const char* const rule = "=====================================";
    // Formatted first and written in one piece, so that a worker's line never
    // falls inside a block. An empty line closes the block.
    std::ostringstream block;
    block.imbue(out.getloc());
    block << rule << '\n'
          << "\xa1\xbe"
             "Camera status update"
             "\xa1\xbf\n"
          << "  Device IP   : " << context.ip << '\n'
          << "  Device ID    : " << context.id << '\n'
          << "  Device Handle  : " << context.handle << '\n'
          << "  Device SN    : " << context.sn << '\n'
          << "  Current status  : " << camera_status_text(status.status)
          << "\xa3\xa8"
             "value"
             "\xa3\xba"
          << status.status << "\xa3\xa9\n"
          << "  Update time  : " << status.timestamp
          << "\xa3\xa8"
             "timestamp"
             "\xa3\xa9\n"
          << rule << "\n\n";
    out << block.str() << std::flush;
}

// Runs on a library thread, possibly for several cameras at once; reads the
// record and the context without a lock (the context does not change while the
// callback is registered) and writes to the console without a lock.
void camera_status_callback(const TqCameraStatus* status, void* user) {
    if (status == nullptr || user == nullptr) {
        print_line(std::cerr, "Callback error: null pointer parameter!");
        return;
    }
    write_status_block(std::cout, *status, *static_cast<const camera_context*>(user));
}
