// Test helper: the programs' Chinese messages are GBK bytes; tests write them
// readably in UTF-8 and convert them with the C library's converter.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

inline std::string gbk(const std::string& utf8) {
    iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no UTF-8 to GBK converter";
        return {};
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 16, '\0');
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    const size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(converter);
    EXPECT_NE(result, static_cast<size_t>(-1)) << "cannot convert " << utf8;
    out.resize(out.size() - out_left);
    return out;
}
