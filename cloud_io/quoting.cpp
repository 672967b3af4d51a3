// SPDX-License-Identifier: BSD-3-Clause
#include "quoting.h"

#include <string.h>

/* Whether the three bytes c d e of a character are one that turns or
 * hides text as a terminal or a notification shows it: the zero-width
 * and direction marks U+200B..U+200F, the separators and embeddings
 * U+2028..U+202E, the invisible operators and isolates U+2060..U+206F,
 * and the byte order mark U+FEFF. */
static bool isFormatCharacter(unsigned char c, unsigned char d, unsigned char e)
{
    return (c == 0xe2 && d == 0x80 && ((e >= 0x8b && e <= 0x8f) || (e >= 0xa8 && e <= 0xae))) ||
           (c == 0xe2 && d == 0x81 && e >= 0xa0 && e <= 0xaf) || (c == 0xef && d == 0xbb && e == 0xbf);
}

/* The length of the character that starts at s[i] when it may be shown as
 * it is: 1 for printable ASCII, 2 to 4 for valid UTF-8 that is neither a
 * C1 control nor a format character, 0 for a byte that must be escaped. */
static size_t shownLength(const std::string &s, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c < 0x7f)
        return 1;
    size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; k++)
        if (((unsigned char)s[i + k] & 0xc0) != 0x80)
            return 0;
    const unsigned char d = (unsigned char)s[i + 1];
    if ((c == 0xc2 && d < 0xa0) ||                 // U+0080..U+009F, the C1 controls
        (c == 0xe0 && d < 0xa0) ||                 // overlong
        (c == 0xed && d > 0x9f) ||                 // UTF-16 surrogates
        (c == 0xf0 && d < 0x90) || (c == 0xf4 && d > 0x8f) ||  // overlong, past U+10FFFF
        (len == 3 && isFormatCharacter(c, d, (unsigned char)s[i + 2])))
        return 0;
    return len;
}

static void appendEscaped(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string visible(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = shownLength(text, i);
        if (len == 0)
            appendEscaped(out, (unsigned char)text[i++]);
        else
            out.append(text, i, len), i += len;
    }
    return out;
}

bool isVisible(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        size_t len = shownLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string quotedWord(const std::string &word)
{
    const size_t kMost = 40;
    size_t end = 0;
    while (end < word.size()) {
        size_t len = shownLength(word, end);
        len = len ? len : 1;
        if (end + len > kMost)
            break;
        end += len;
    }
    return "'" + visible(word.substr(0, end)) + (end < word.size() ? "...'" : "'");
}

std::string shellWord(const std::string &name)
{
    std::string word;
    if (isVisible(name)) {
        word = "'";
        for (char c : name)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    word = "$'";
    for (size_t i = 0; i < name.size();) {
        size_t len = shownLength(name, i);
        if (len == 0) {
            appendEscaped(word, (unsigned char)name[i++]);
            continue;
        }
        if (name[i] == '\'' || name[i] == '\\')
            word += '\\';
        word.append(name, i, len);
        i += len;
    }
    return word + "'";
}
