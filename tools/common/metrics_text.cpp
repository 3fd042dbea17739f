/*
 * Builds a page by appending to one string. family() writes the two header lines and remembers the
 * name; each sample() overload lets sample_start() write that name and the labels, then adds its
 * value and the line feed. Nothing checks the order, so a sample before the first family() would
 * have no name.
 */
#include "metrics_text.h"

#include <charconv>
#include <cmath>

std::string escape_label_value(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void metrics_text::family(std::string_view name, kind type, std::string_view help) {
    name_ = std::string(name);
    // HELP text escapes backslash and line feed.
    std::string help_text;
    for (const char c : help) {
        // Double quotes stay as they are, unlike in label values, because the help text is not
        // written between quotes.
        help_text += c == '\\'   ? std::string("\\\\")
                     : c == '\n' ? std::string("\\n")
                                 : std::string(1, c);
    }
    text_ += "# HELP " + name_ + " " + help_text + "\n";
    text_ += "# TYPE " + name_ + (type == kind::counter ? " counter\n" : " gauge\n");
}

void metrics_text::sample_start(const metric_labels& labels) {
    text_ += name_;
    // Without labels the braces are left out as well: "name 5" rather than "name{} 5".
    if (!labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) {
                text_ += ',';
            }
            text_ +=
                std::string(labels[i].first) + "=\"" + escape_label_value(labels[i].second) + "\"";
        }
        text_ += '}';
    }
    text_ += ' ';
}

void metrics_text::sample(const metric_labels& labels, uint64_t value) {
    sample_start(labels);
    text_ += std::to_string(value) + "\n";
}

void metrics_text::sample(const metric_labels& labels, int64_t value) {
    sample_start(labels);
    text_ += std::to_string(value) + "\n";
}

void metrics_text::sample(const metric_labels& labels, double value) {
    sample_start(labels);
    // NaN and the infinities are written by hand because to_chars spells them "nan" and "inf", not
    // as this format does.
    if (std::isnan(value)) {
        text_ += "NaN\n";
    } else if (std::isinf(value)) {
        text_ += value > 0 ? "+Inf\n" : "-Inf\n";
    } else {
        // The shortest text that reads back as the same double, whatever the
        // locale.
        char digits[32];
        // The shortest form of a double takes at most 24 characters, so 32 are enough.
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, ec == std::errc() ? end : digits);
        text_ += '\n';
    }
}
