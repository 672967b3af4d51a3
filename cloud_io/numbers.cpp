// SPDX-License-Identifier: BSD-3-Clause
#include "numbers.h"

#include <algorithm>

/* The power of ten of the number's first significant digit, plus its
 * exponent, is not negative. A number of at most kLongestValue characters
 * out of range for a float is beyond 1e38 or below 1e-38, so that power
 * alone tells the two apart. */
bool pastLargest(const char *p, const char *end)
{
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    int64_t digits = 0, lead = 0;
    bool seen = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        if (seen || *p != '0')
            seen = true, digits++;
    if (seen)
        lead = digits - 1;
    if (p < end && *p == '.')
        for (int64_t k = 1; ++p < end && *p >= '0' && *p <= '9'; k++)
            if (!seen && *p != '0')
                seen = true, lead = -k;
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        for (; p < end; p++)
            exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), INT32_MAX);
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent >= 0;
}

bool parseDigits(const char *text, size_t n, uint64_t max, uint64_t *value)
{
    if (n == 0 || n > 20)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c < '0' || c > '9' || __builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, (uint64_t)(c - '0'), &v))
            return false;
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}
