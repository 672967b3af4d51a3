// SPDX-License-Identifier: BSD-3-Clause
// What the point-wise items' decoder (cloud_io/laz_pointwise.cpp) and
// the tests' encoder share: the contexts of the returns, the medians the
// coordinates are predicted from (the layered items' too), and the models
// made as a byte value first needs one.
#pragma once

#include <stdint.h>

#include <memory>

#include "laz_coder.h"
#include "little_endian.h"

namespace laz {

inline void put16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8);
}

inline void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> 8 * i);
}

inline void put64(unsigned char *p, uint64_t v)
{
    put32(p, (uint32_t)v), put32(p + 4, (uint32_t)(v >> 32));
}

inline int32_t add32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

inline int32_t mul32(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

// Bits 0-2 of the flag byte are the return number, 3-5 the number of
// returns, 6 the scan direction.
inline uint32_t returnOf(const unsigned char *p10) { return p10[14] & 7; }
inline uint32_t returnsOf(const unsigned char *p10) { return p10[14] >> 3 & 7; }

// The context of a return (r) of a pulse of n returns, with the
// combinations real files get wrong given contexts of their own; and the
// level of the return for the z prediction.
const uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

inline uint32_t levelOf(uint32_t n, uint32_t r)
{
    return n > r ? n - r : r - n;
}

// A median of the last five values, kept sorted as they come.
class Median5 {
public:
    int32_t get() const { return v_[2]; }
    void add(int32_t v);

private:
    int32_t v_[5] = {0, 0, 0, 0, 0};
    bool high_ = true;
};

/* Inserts v, dropping the oldest end: the high end after a value below
 * the median, the low end after one above, in turn. */
inline void Median5::add(int32_t v)
{
    if (high_) {
        if (v < v_[2]) {
            v_[4] = v_[3], v_[3] = v_[2];
            if (v < v_[0])
                v_[2] = v_[1], v_[1] = v_[0], v_[0] = v;
            else if (v < v_[1])
                v_[2] = v_[1], v_[1] = v;
            else
                v_[2] = v;
        } else {
            if (v < v_[3])
                v_[4] = v_[3], v_[3] = v;
            else
                v_[4] = v;
            high_ = false;
        }
    } else {
        if (v_[2] < v) {
            v_[0] = v_[1], v_[1] = v_[2];
            if (v_[4] < v)
                v_[2] = v_[3], v_[3] = v_[4], v_[4] = v;
            else if (v_[3] < v)
                v_[2] = v_[3], v_[3] = v;
            else
                v_[2] = v;
        } else {
            if (v_[1] < v)
                v_[0] = v_[1], v_[1] = v;
            else
                v_[0] = v;
            high_ = true;
        }
    }
}

// The median of three.
inline int32_t median3(const int32_t d[3])
{
    if (d[0] < d[1])
        return d[1] < d[2] ? d[1] : d[0] < d[2] ? d[2] : d[0];
    return d[0] < d[2] ? d[0] : d[1] < d[2] ? d[2] : d[1];
}

// 256 models of 256 symbols made as a byte value first needs one.
class ByteModels {
public:
    LazSymbolModel &operator[](unsigned char b)
    {
        if (!m_[b])
            m_[b].reset(new LazSymbolModel(256));
        return *m_[b];
    }

private:
    std::unique_ptr<LazSymbolModel> m_[256];
};

}  // namespace laz
