// SPDX-License-Identifier: BSD-3-Clause
#include "lzf.h"

#include "files.h"

#include <string.h>

#include <algorithm>
#include <memory>

namespace {

// The longest instruction: a control byte and 32 literal bytes.
const size_t kLongestOp = 33;
// The farthest a back-reference reaches, and the longest it copies.
const size_t kReach = 8192, kLongestCopy = 7 + 255 + 2;

// The packed bytes, read a block at a time. Near the block's end the
// rest is moved to its start and the block refilled, so that a whole
// instruction is always in memory; it is cut short only where the
// stream itself ends.
class Packed {
public:
    Packed(int fd, uint64_t at, uint64_t size)
        : fd_(fd), at_(at), left_(size), buf_(new uint8_t[kBlock]), cur_(buf_.get()), end_(cur_) {}

    bool done() const { return cur_ == end_ && left_ == 0; }
    const uint8_t *data() const { return cur_; }
    size_t avail() const { return (size_t)(end_ - cur_); }
    void skip(size_t n) { cur_ += n; }

    // At least kLongestOp bytes in memory, or all that the stream has left.
    bool fill()
    {
        if (avail() >= kLongestOp || left_ == 0)
            return true;
        size_t kept = avail();
        memmove(buf_.get(), cur_, kept);
        size_t want = (size_t)std::min<uint64_t>(kBlock - kept, left_);
        if (readAt(fd_, buf_.get() + kept, want, at_) != (ssize_t)want)
            return false;
        at_ += want;
        left_ -= want;
        cur_ = buf_.get();
        end_ = cur_ + kept + want;
        return true;
    }

private:
    static const size_t kBlock = 1 << 20;
    int fd_;
    uint64_t at_, left_;
    std::unique_ptr<uint8_t[]> buf_;
    const uint8_t *cur_, *end_;
};

// What the walk alone needs: nothing is written.
struct Count {
    void literal(const uint8_t *, size_t) {}
    void copy(size_t, size_t) {}
    void finish() {}
};

// n elements of N bytes, from end to end at from to every stride bytes at
// to: a constant N lets the compiler make each a move or two.
template <size_t N>
void scatter(uint8_t *to, uint64_t stride, const uint8_t *from, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++, to += stride, from += N)
        memcpy(to, from, N);
}

void scatter(uint8_t *to, uint64_t stride, const uint8_t *from, uint64_t size, uint64_t n)
{
    if (size == stride)
        return (void)memcpy(to, from, size * n);
    switch (size) {
    case 1: return scatter<1>(to, stride, from, n);
    case 2: return scatter<2>(to, stride, from, n);
    case 3: return scatter<3>(to, stride, from, n);
    case 4: return scatter<4>(to, stride, from, n);
    case 6: return scatter<6>(to, stride, from, n);
    case 8: return scatter<8>(to, stride, from, n);
    case 12: return scatter<12>(to, stride, from, n);
    case 16: return scatter<16>(to, stride, from, n);
    case 24: return scatter<24>(to, stride, from, n);
    case 32: return scatter<32>(to, stride, from, n);
    }
    for (uint64_t i = 0; i < n; i++, to += stride, from += size)
        memcpy(to, from, size);
}

// The unpacked bytes, in the order of the stream, each put in its place
// in the cloud: where the stream is in which field's stretch, of which
// point, at which byte of it.
class Fields {
public:
    Fields(const std::vector<LzfField> &fields, uint64_t points, uint64_t stride, uint8_t *to)
        : fields_(fields), points_(points), stride_(stride), to_(to)
    {
        at_ = fields_.empty() ? nullptr : to_ + fields_[0].offset;
    }

    void put(const uint8_t *from, size_t n)
    {
        while (n > 0 && field_ < fields_.size()) {
            const uint64_t size = fields_[field_].size;
            if (byte_ == 0 && n >= size) {
                // Whole elements of this stretch, as many as there are.
                uint64_t k = std::min<uint64_t>(n / size, points_ - point_);
                scatter(at_, stride_, from, size, k);
                at_ += k * stride_;
                from += k * size;
                n -= (size_t)(k * size);
                point_ += k;
            } else {
                // The start or the end of one element.
                size_t k = (size_t)std::min<uint64_t>(n, size - byte_);
                memcpy(at_ + byte_, from, k);
                from += k;
                n -= k;
                if ((byte_ += k) == size) {
                    byte_ = 0;
                    point_++;
                    at_ += stride_;
                }
            }
            if (point_ == points_ && ++field_ < fields_.size()) {
                point_ = 0;
                at_ = to_ + fields_[field_].offset;
            }
        }
    }

private:
    const std::vector<LzfField> &fields_;
    uint64_t points_, stride_;
    uint8_t *to_, *at_;
    size_t field_ = 0;
    uint64_t point_ = 0, byte_ = 0;
};

// Unpacks into a window of the latest bytes, which are handed on to the
// fields a window at a time, so that each field's stretch is scattered in
// long loops. The window is a flat buffer: when a run would not fit, the
// last kReach bytes move to its start, so that a back-reference is
// always one contiguous stretch before the run.
class Window {
public:
    explicit Window(Fields &fields) : fields_(fields), buf_(new uint8_t[kSize]) {}

    void literal(const uint8_t *from, size_t n)
    {
        make_room();
        memcpy(buf_.get() + pos_, from, n);
        pos_ += n;
    }

    // n bytes as they were back bytes ago (back may be less than n: the
    // run then repeats its last back bytes, copied in doubling blocks).
    void copy(size_t back, size_t n)
    {
        make_room();
        uint8_t *to = buf_.get() + pos_;
        const uint8_t *from = to - back;
        for (size_t done = 0; done < n;) {
            size_t k = std::min(n - done, (size_t)(to + done - from));
            memcpy(to + done, from, k);
            done += k;
        }
        pos_ += n;
    }

    void finish()
    {
        fields_.put(buf_.get() + given_, pos_ - given_);
        given_ = pos_;
    }

private:
    static const size_t kSize = 1 << 18;

    void make_room()
    {
        if (pos_ + kLongestCopy <= kSize)
            return;
        finish();
        memmove(buf_.get(), buf_.get() + pos_ - kReach, kReach);
        pos_ = given_ = kReach;
    }

    Fields &fields_;
    std::unique_ptr<uint8_t[]> buf_;
    size_t pos_ = 0, given_ = 0;
};

// The stream walked as PCL's unpacker walks it, each instruction checked
// before the sink sees it: a literal run of ctrl + 1 bytes (ctrl < 32),
// or a copy of 2 + (ctrl >> 5) bytes, 7 meaning a length byte follows,
// from 1 + the 13 bits of ctrl & 31 and the next byte back.
template <class Sink>
LzfResult walk(Packed &in, uint64_t want, Sink &sink)
{
    uint64_t out = 0;
    if (in.done())
        return LzfResult::damaged;
    while (!in.done()) {
        if (!in.fill())
            return LzfResult::cut_short;
        const uint8_t *p = in.data();
        const size_t n = in.avail();
        const unsigned ctrl = p[0];
        if (ctrl < 32) {
            size_t len = ctrl + 1;
            if (out + len > want || 1 + len > n)
                return LzfResult::damaged;
            sink.literal(p + 1, len);
            in.skip(1 + len);
            out += len;
            continue;
        }
        size_t len = ctrl >> 5, used = 1;
        size_t back = ((size_t)(ctrl & 0x1f) << 8) + 1;
        if (used >= n)
            return LzfResult::damaged;
        if (len == 7 && (len += p[used++], used >= n))
            return LzfResult::damaged;
        back += p[used++];
        len += 2;
        if (out + len > want || back > out)
            return LzfResult::damaged;
        sink.copy(back, len);
        in.skip(used);
        out += len;
    }
    if (out != want)
        return LzfResult::damaged;
    sink.finish();
    return LzfResult::ok;
}

} // namespace

LzfResult lzfCheck(int fd, uint64_t at, uint64_t packed, uint64_t unpacked)
{
    Packed in(fd, at, packed);
    Count count;
    return walk(in, unpacked, count);
}

LzfResult lzfUnpack(int fd, uint64_t at, uint64_t packed, uint64_t unpacked,
                    const std::vector<LzfField> &fields, uint64_t points, uint64_t stride,
                    uint8_t *to)
{
    Packed in(fd, at, packed);
    Fields out(fields, points, stride, to);
    Window window(out);
    return walk(in, unpacked, window);
}
