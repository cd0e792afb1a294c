// Numbers to and from text with std::to_chars and std::from_chars, which never
// consult the locale. Both round from and to the exact binary value, as the C
// library does in the "C" locale, so the texts are the ones printf and strtof give there.
#include "core/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

namespace qm4200 {
namespace {

// A double in fixed notation has at most 309 digits before the point.
constexpr std::size_t kLongestFixedText = 1 + 309 + 1 + kMostDecimals;
// "-1.79769e+308" is the longest "%g" text.
constexpr std::size_t kLongestGeneralText = 16;

// The white space isspace gives in the "C" locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a number from_chars found outside float's range is beyond its largest
// value rather than below its smallest: whether its magnitude is at least 1.
// `number` is the matched text without sign and "0x". The magnitude is judged from
// the position of the first significant digit and the exponent, the digits counted
// as powers of 16 in a hexadecimal number: rough, but an out-of-range value lies
// more than 2^100 away from 1.
bool beyondLargest(std::string_view number, bool hex) {
    const std::size_t mark = number.find_first_of(hex ? "pP" : "eE");
    const std::string_view mantissa = number.substr(0, mark);
    long long exponent = 0;
    if (mark != std::string_view::npos) {
        std::string_view digits = number.substr(mark + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        // Any exponent past a long long is far beyond what a string's digits can offset.
        if (parsed.ec == std::errc::result_out_of_range) exponent = 1LL << 40;
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    // All zeros: no magnitude at all (from_chars never finds 0 out of range).
    if (first == std::string_view::npos) return false;
    long long order = first < point ? static_cast<long long>(point - first - 1)
                                    : -static_cast<long long>(first - point);
    if (hex) order *= 4;
    return order + exponent >= 0;
}

}  // namespace

std::string fixedText(double value, int decimals) {
    std::array<char, kLongestFixedText> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                      std::clamp(decimals, 0, kMostDecimals));
    return std::string(buffer.data(), result.ptr);
}

std::string generalText(double value) {
    std::array<char, kLongestGeneralText> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 6);
    return std::string(buffer.data(), result.ptr);
}

std::optional<float> leadingFloat(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::string_view rest = text.substr(at);
    // from_chars would take a minus of its own: a second sign is no number.
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) return std::nullopt;

    float magnitude = 0;
    std::from_chars_result result{rest.data(), std::errc::invalid_argument};
    std::string_view number;
    bool hex = false;
    // "0x" counts as a prefix only before a hexadecimal digit or a point; otherwise
    // the number is the "0" alone, and "0xinf" or "0x-1" read as 0.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
        (isHexDigit(rest[2]) || rest[2] == '.')) {
        const std::string_view digits = rest.substr(2);
        result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                 std::chars_format::hex);
        hex = result.ec != std::errc::invalid_argument;
        if (hex) number = digits.substr(0, static_cast<std::size_t>(result.ptr - digits.data()));
    }
    if (!hex) {
        result = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
        number = rest.substr(0, static_cast<std::size_t>(result.ptr - rest.data()));
    }
    if (result.ec == std::errc::invalid_argument) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        magnitude = beyondLargest(number, hex) ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return negative ? -magnitude : magnitude;
}

std::optional<float> wholeDecimal(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    std::size_t end = text.size();
    while (end > first && isSpace(text[end - 1])) --end;
    std::string_view number = text.substr(first, end - first);
    if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
        number.remove_prefix(1);
    }
    bool digits = false;
    bool point = false;
    for (const char c : number) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return leadingFloat(text.substr(first, end - first));
}

}  // namespace qm4200
