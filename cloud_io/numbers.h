// SPDX-License-Identifier: BSD-3-Clause
// One value of a text of numbers, read the one way every reader of text
// here reads it: the grammar of a decimal number, and its parse to a
// float or an integer of a given type with std::from_chars. The ascii
// PCD body and the text point files share it, so that a value means the
// same in either, bit for bit. Inline: each reader's inner loop calls
// these once a value.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <charconv>
#include <limits>
#include <system_error>
#include <type_traits>

// The most characters a value may have; a longer one is refused.
const size_t kLongestValue = 256;

// The longest start of [p, end) that reads as the digits of a decimal
// number: an optional sign, digits with at most one point, an optional
// exponent. Its end; *whole is true when that start is a number by
// itself (a digit at least, and the exponent's digits when it has one).
inline const char *decimalPrefix(const char *p, const char *end, bool *whole)
{
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    const char *first = p;
    while (p < end && *p >= '0' && *p <= '9')
        p++;
    bool digits = p > first;
    if (p < end && *p == '.')
        for (p++; p < end && *p >= '0' && *p <= '9'; p++)
            digits = true;
    *whole = digits;
    if (*whole && p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        *whole = p < end && *p >= '0' && *p <= '9';
        while (p < end && *p >= '0' && *p <= '9')
            p++;
    }
    return p;
}

// A decimal number as C's strtod reads it in any locale, or nan or inf:
// an optional sign, digits with at most one point, an optional exponent.
inline bool isDecimal(const char *p, const char *end)
{
    const char *digits = p;
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    size_t letters = (size_t)(end - p);
    if (letters == 3 && (!strncasecmp(p, "nan", 3) || !strncasecmp(p, "inf", 3)))
        return true;
    if (letters == 8 && !strncasecmp(p, "infinity", 8))
        return true;
    bool whole;
    return decimalPrefix(digits, end, &whole) == end && whole;
}

// Whether a decimal number that from_chars found out of range lies past
// the largest value rather than below the least (numbers.cpp).
bool pastLargest(const char *p, const char *end);

// A decimal number (isDecimal) correctly rounded to the type: nan, inf
// and infinity in any case with their sign; a value too small for the
// type its signed zero. False for a value too large for the type.
template <typename T>
inline bool parseFloat(const char *p, const char *end, T *v)
{
    const char *from = p + (*p == '+');
    std::from_chars_result r = std::from_chars(from, end, *v);
    if (r.ptr != end)
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        if (pastLargest(from, end))
            return false;
        *v = *from == '-' ? -T(0) : T(0);
        return true;
    }
    return r.ec == std::errc();
}

// An integer of the type: decimal digits with an optional sign, within
// the type's range; "-0" and "+5" only where they are in range of an
// unsigned type too.
template <typename T>
inline bool parseInteger(const char *p, const char *end, T *v)
{
    bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    uint64_t magnitude;
    std::from_chars_result r = std::from_chars(p, end, magnitude);
    if (r.ec != std::errc() || r.ptr != end || p == end)
        return false;
    uint64_t most = (uint64_t)std::numeric_limits<T>::max();
    if (negative)
        most = std::is_signed<T>::value ? most + 1 : 0;
    if (magnitude > most)
        return false;
    *v = (T)(negative ? 0 - magnitude : magnitude);
    return true;
}

// A count written in decimal digits only (no sign, space or suffix), at
// most max; false for anything else, an empty text included.
bool parseDigits(const char *text, size_t n, uint64_t max, uint64_t *value);
