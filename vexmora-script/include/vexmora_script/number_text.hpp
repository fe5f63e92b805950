#pragma once
// How the script API writes numbers for people: plain decimal, never an
// exponent, the shortest digits that read back as the same double.
#include <string>

namespace vexmora_script {

/// Appends the shortest round-trip digits of a finite value laid out
/// positionally: a leading "-" when negative, "0." and zeros before a value
/// below 1, trailing zeros after the digits of a large one, and ".0" after a
/// whole number when `point_zero` is set. Returns the decimal exponent of the
/// first digit (1234.5 gives 3), for callers that switch to an exponent form.
int append_shortest_positional(std::string& out, double value, bool point_zero);

/// Shortest round-trip digits in positional notation ("1e21" is a 1 and 21
/// zeros, 1e-7 is 0.0000001), no fraction when whole; "NaN", "inf", "-inf";
/// negative zero is "-0".
std::string plain_decimal(double value);
void append_plain_decimal(std::string& out, double value);

/// `plain_decimal` of a 32-bit float's own shortest digits: 0.1f is "0.1",
/// not the digits of the double it widens to.
std::string plain_decimal_f32(float value);

/// A number as `print` shows it: a value within the signed 32-bit range that
/// lies within 2^-52 of a whole number is that whole number (so -0 and 1e-20
/// are "0"); anything else is `plain_decimal`.
std::string print_number(double value);
void append_print_number(std::string& out, double value);

/// A number as a node's UI text: a whole number below 10^15 in magnitude as
/// its integer digits (negative zero is "0"), anything else `plain_decimal`.
std::string format_number_text(double value);

}  // namespace vexmora_script
