// Writes the Prometheus text format (version 0.0.4), the format robot fleets
// scrape: each metric family once with its HELP and TYPE lines, then its
// samples, label values escaped. One writer per page; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Content-Type of a page of this format.
inline constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

using metric_labels = std::vector<std::pair<std::string_view, std::string>>;

class metrics_text {
  public:
    enum class kind { counter, gauge };
    // Starts a family: `name` of letters, digits and '_' (a counter's ends
    // in "_total"), `help` one line of text.
    void family(std::string_view name, kind type, std::string_view help);
    // A sample of the current family.
    void sample(const metric_labels& labels, uint64_t value);
    void sample(const metric_labels& labels, int64_t value);
    void sample(const metric_labels& labels, double value);

    const std::string& text() const { return text_; }

  private:
    void sample_start(const metric_labels& labels);

    std::string text_;
    std::string name_;
};

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped.
std::string escape_label_value(std::string_view value);
