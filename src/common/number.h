#pragma once

// The shortest decimal form of a number, as the PDF reader's text form of objects and the
// template engine both print it.

#include <string>

/// Appends the shortest decimal that reads back as `v`. Positional when the decimal exponent
/// lies in [-4, `exponent_from`), else exponent form with at least two exponent digits
/// ("1.5e+06", "2e-05"); NaN as "NaN", the infinities as "+Inf" and "-Inf", negative zero as
/// "-0".
void AppendShortest(double v, int exponent_from, std::string* out);

/// AppendShortest into a new string.
std::string Shortest(double v, int exponent_from);
