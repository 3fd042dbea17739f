// The PCD point lines, with number formatting of its own: the digits come
// from integer arithmetic on the float's bits and a table of digit pairs, the
// same bytes std::to_chars (or a classic-locale stream) writes. It earns its
// place: formatting a 640x480 frame's 307,200 points takes 25.4 ms against
// 65.8 ms with std::to_chars (2.6x; the whole export 26.5 ms), fastest of
// three on the project's 2-core machine with other work running (2.6x to 3.0x
// from run to run), both formatters checked byte for byte on the frame and on
// 841 tricky values first:
//   build/bin/pcd_export_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// Plain functions of their arguments: the frame callback's thread.
#include "pcd_format.h"

#include <charconv>
#include <cstring>

namespace {

// "00" to "99": digits are written two at a time.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};

// Number of decimal digits of `value`, from its bit length without a loop.
unsigned decimal_length(uint32_t value) {
    // 0 has one digit, like 1; no other value changes its length by the | 1.
    const uint32_t nonzero = value | 1;
    const auto bits = static_cast<unsigned>(32 - __builtin_clz(nonzero));
    const unsigned guess = (bits * 1233) >> 12;  // about bits * log10(2)
    return guess + 1 - (nonzero < powers_of_ten[guess] ? 1 : 0);
}

// Renders the low 2 * Pairs digits of `value`, leading zeros included, so that
// they end just before `end`: a fixed sequence of multiplications and table
// look-ups, with no branch that depends on the value (random-looking data
// would mispredict a digit loop).
template <int Pairs>
void render_digits(char* end, uint32_t value) {
    for (int i = 0; i < Pairs; ++i) {
        end -= 2;
        std::memcpy(end, digit_pairs + (value % 100) * 2, 2);
        value /= 100;
    }
}

// All digits of `value` ending just before `end`: four for the common small
// values, ten otherwise.
void render_any_digits(char* end, uint32_t value) {
    if (value < 10000) {
        render_digits<2>(end, value);
    } else {
        render_digits<5>(end, value);
    }
}

// Room for the text of one field: ten digits, a point and three decimals, and
// a fixed-size copy of up to 16 bytes from any start within the digits.
struct field_text_buffer {
    char bytes[32];
};

// Copies `length` bytes of `text` (at most 16) to `out` with one fixed 16-byte
// copy; the bytes past `length` are overwritten by whatever is written next
// (the line buffer has room for them, see max_pcd_point_line).
char* copy_short(char* out, const char* text, unsigned length) {
    std::memcpy(out, text, 16);
    return out + length;
}

// Pads a value of `length` characters on the left with spaces up to `width`
// (at most 8), as a text stream's setw does; a longer value is never cut.
char* pad_to(char* out, unsigned length, unsigned width) {
    // One fixed store; the bytes past the padding are overwritten next.
    std::memcpy(out, "        ", 8);
    return out + (length < width ? width - length : 0);
}

// Pairs bounds the digits the value can have: 2 for values below 10^4, 3 for
// values below 10^6, 5 for any.
template <int Pairs = 5>
char* write_unsigned(char* out, uint32_t value, unsigned width) {
    field_text_buffer text{};
    if constexpr (Pairs == 5) {
        render_any_digits(text.bytes + 10, value);
    } else {
        render_digits<Pairs>(text.bytes + 10, value);
    }
    const unsigned length = decimal_length(value);
    out = pad_to(out, length, width);
    return copy_short(out, text.bytes + 10 - length, length);
}

char* write_signed(char* out, int32_t value, unsigned width) {
    const bool negative = value < 0;
    const uint32_t magnitude =
        negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    field_text_buffer text{};
    render_any_digits(text.bytes + 10, magnitude);
    const unsigned length = decimal_length(magnitude);
    out = pad_to(out, length + (negative ? 1 : 0), width);
    *out = '-';
    out += negative ? 1 : 0;
    return copy_short(out, text.bytes + 10 - length, length);
}

// Values of 2^32 and above, infinities and NaNs: std::to_chars is exact and
// ignores the locale too.
char* write_fixed3_wide(char* out, float value, unsigned width) {
    char text[64];
    const char* end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                    std::chars_format::fixed, 3)
                          .ptr;
    const auto length = static_cast<unsigned>(end - text);
    out = pad_to(out, length, width);
    std::memcpy(out, text, length);
    return out + length;
}

// Writes `value` in fixed notation with three decimals, right-aligned in
// `width` characters, exactly as printf's "%.3f" of the value widened to
// double: the exact binary value rounded to thousandths, ties to even, a minus
// sign whenever the sign bit is set (negative zero gives "-0.000"). Values
// below 2^32 are done with integer arithmetic on the float's bits.
char* write_fixed3(char* out, float value, unsigned width) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t exponent_bits = (bits >> 23) & 0xffu;
    if (exponent_bits >= 127 + 32) {
        return write_fixed3_wide(out, value, width);
    }
    const bool negative = (bits >> 31) != 0;
    const uint32_t fraction = bits & 0x7fffffu;
    // value = mantissa * 2^exponent, mantissa below 2^24.
    const uint64_t mantissa = exponent_bits == 0 ? fraction : (fraction | 0x800000u);
    const int exponent = exponent_bits == 0 ? -149 : static_cast<int>(exponent_bits) - 150;
    uint64_t thousandths = 0;
    if (exponent >= 0) {
        thousandths = (mantissa << exponent) * 1000;  // below 2^42
    } else if (-exponent <= 40) {
        // Beyond 40 bits of shift, mantissa * 1000 (below 2^34) is under a
        // quarter of a thousandth and rounds to 0.
        const int shift = -exponent;
        const uint64_t scaled = mantissa * 1000;
        thousandths = scaled >> shift;
        const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (thousandths & 1) != 0)) {
            ++thousandths;
        }
    }
    // Below 2^32 the largest float is 4294967040, so the whole part fits.
    const auto whole = static_cast<uint32_t>(thousandths / 1000);
    const auto decimals = static_cast<unsigned>(thousandths - uint64_t{whole} * 1000);
    field_text_buffer text{};
    render_any_digits(text.bytes + 10, whole);
    text.bytes[10] = '.';
    std::memcpy(text.bytes + 11, digit_pairs + (decimals / 10) * 2, 2);
    text.bytes[13] = static_cast<char>('0' + decimals % 10);
    const unsigned length = decimal_length(whole) + 4;
    out = pad_to(out, length + (negative ? 1 : 0), width);
    *out = '-';
    out += negative ? 1 : 0;
    return copy_short(out, text.bytes + 14 - length, length);
}

}  // namespace

char* format_pcd_point(char* out, const TqCloudPoint& point) {
    out = write_fixed3(out, point.x, 8);
    *out++ = ' ';
    out = write_fixed3(out, point.y, 0);
    *out++ = ' ';
    out = write_fixed3(out, point.z, 0);
    *out++ = ' ';
    out = write_unsigned(out, point.intensity, 4);
    *out++ = ' ';
    out = write_signed(out, point.time, 6);
    *out++ = ' ';
    // The index byte is a number, not a character.
    out = write_unsigned<2>(out, point.index, 4);
    *out++ = ' ';
    out = write_unsigned<3>(out, point.row, 0);
    *out++ = ' ';
    out = write_unsigned<3>(out, point.col, 0);
    *out++ = '\n';
    return out;
}

std::string pcd_header(uint32_t point_count) {
    const std::string count = std::to_string(point_count);
    return "# .PCD v0.7 - Point Cloud Data file format\n"
           "VERSION 0.7\n"
           "FIELDS x y z intensity time index row col\n"
           "SIZE 4 4 4 4 4 2 2 2\n"
           "TYPE F F F U I U U U\n"
           "COUNT 1 1 1 1 1 1 1 1\n"
           "WIDTH " +
           count +
           "\n"
           "HEIGHT 1\n"
           "VIEWPOINT 0 0 0 1 0 0 0\n"
           "POINTS " +
           count +
           "\n"
           "DATA ascii\n";
}
