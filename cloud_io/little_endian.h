// SPDX-License-Identifier: BSD-3-Clause
// Little-endian values at p, whatever the machine's byte order: the one
// way the LAS and LAZ readers take a field from the bytes of a file.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint16_t le16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t le64(const unsigned char *p)
{
    return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}

inline double leDouble(const unsigned char *p)
{
    const uint64_t bits = le64(p);
    double v;
    memcpy(&v, &bits, 8);
    return v;
}
