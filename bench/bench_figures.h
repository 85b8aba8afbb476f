/*
 * Turns clock durations into milliseconds, reduces lists of samples to one median or maximum, and
 * converts numbers to and from text, with no state kept between calls.
 */
#pragma once

// Figures for the benchmark programs' tables. Numbers are formatted with to_chars, which
// ignores the C locale that QApplication switches to.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace figures {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline std::string Fixed(double value, int decimals = 1) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating null, so the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

inline std::string Int(long long value) {
    // The longest long long, sign included, takes 20 characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

template <class T> bool Parse(std::string_view text, T& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "9x" returns false, though value is already 9 by then.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Taken by value because sorting reorders it; the caller's samples keep their order.
inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // An even count averages the middle two: 1, 2, 3, 4 has mid 2 and gives 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace figures
