#pragma once

// The shortest decimal form of a number, as the PDF reader's text form of objects and the
// template engine both print it; and a number to a fixed number of places, as the pages' CSS
// lengths and the SVG and drawing of a page write it.

#include <string>

/// Appends the shortest decimal that reads back as `v`. Positional when the decimal exponent
/// lies in [-4, `exponent_from`), else exponent form with at least two exponent digits
/// ("1.5e+06", "2e-05"); NaN as "NaN", the infinities as "+Inf" and "-Inf", negative zero as
/// "-0".
void AppendShortest(double v, int exponent_from, std::string* out);

/// AppendShortest into a new string.
std::string Shortest(double v, int exponent_from);

/// `v` to `decimals` places at most: rounded there, without trailing zeros or a point left
/// alone, and zero without a minus sign ("0.5", "12", "-3.25", "0").
std::string FixedDecimals(double v, int decimals);
