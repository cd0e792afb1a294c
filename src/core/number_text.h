// Numbers to and from text, the same in every locale. The window kit may set the
// process locale from the environment, and a decimal-comma locale would turn
// "53.500" into "53,500" (an extra field in the comma-separated log) and read
// "53.5" as 53; these never consult the locale and always use a decimal point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm4200 {

constexpr int kMostDecimals = 30;

// The value with exactly `decimals` digits after the point (0..kMostDecimals),
// rounded from its exact binary value as printf's "%.*f" rounds it in the "C" locale.
std::string fixedText(double value, int decimals);

// The value as printf's "%g" writes it in the "C" locale: six significant digits,
// no trailing zeros, an exponent only for very large or small values.
std::string generalText(double value);

// The number a text starts with, as strtof reads it in the "C" locale: leading
// white space, an optional sign, then a decimal number with an optional exponent,
// a hexadecimal one ("0x1.8p3"), "inf", "infinity" or "nan"; whatever follows is
// ignored. A magnitude beyond the range of float reads as infinity, one too small
// for it as 0. Empty when the text does not start with a number.
std::optional<float> leadingFloat(std::string_view text);

// The number a text is, as a decimal written plainly: an optional sign, then
// digits with an optional decimal point among or around them ("48", "-1",
// "53.5", ".5", "5."), with white space allowed before and after. Nothing
// else makes a number: no exponent ("5e1"), no hexadecimal, no "inf" or "nan",
// no decimal comma ("53,7"), nothing after the number ("48 V"). Read as
// leadingFloat reads the same digits (a magnitude beyond float's range gives
// infinity). Empty when the text is not such a number.
std::optional<float> wholeDecimal(std::string_view text);

}  // namespace qm4200
