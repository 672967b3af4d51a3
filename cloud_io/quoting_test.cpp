// SPDX-License-Identifier: BSD-3-Clause
// The one quoting of untrusted text: what stays as it is, what is written
// as \xHH, where a quoted word is cut, and the shell word that a hint
// prints, run through a real bash to give back the very name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "quoting.h"

struct Shown {
    const char *what;
    std::string text, shown;
};

class Visible : public ::testing::TestWithParam<Shown> {};

TEST_P(Visible, ShowsPrintableTextAsItIsAndEveryOtherByteEscaped)
{
    const Shown &c = GetParam();
    EXPECT_EQ(visible(c.text), c.shown);
    EXPECT_EQ(isVisible(c.text), c.text == c.shown);
    EXPECT_EQ(visible(visible(c.text)), c.shown) << "quoting twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Visible,
    ::testing::Values(
        Shown{"ascii", "x y_z-1.pcd", "x y_z-1.pcd"},
        Shown{"utf8_two_three_four", "nuage \xc3\xa0 \xe2\x98\x81 \xf0\x9f\x8c\xb2", "nuage \xc3\xa0 \xe2\x98\x81 \xf0\x9f\x8c\xb2"},
        Shown{"nbsp_first_after_c1", "\xc2\xa0", "\xc2\xa0"},
        Shown{"esc_osc_bel", "\x1b]0;t\x07", "\\x1b]0;t\\x07"},
        Shown{"nul_tab_cr_newline", std::string("a\0\t\r\n", 5), "a\\x00\\x09\\x0d\\x0a"},
        Shown{"del", "\x7f", "\\x7f"},
        Shown{"c1_in_utf8", "\xc2\x9b" "1m", "\\xc2\\x9b1m"},
        Shown{"c1_raw", "\x9b", "\\x9b"},
        Shown{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
        Shown{"overlong_three", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        Shown{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        Shown{"past_u10ffff", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        Shown{"cut_short_at_end", "a\xe2\x98", "a\\xe2\\x98"},
        Shown{"lone_continuation", "\x80z", "\\x80z"},
        // Characters that reverse or hide the text around them, at each end
        // of their ranges, and their neighbours, which stay.
        Shown{"right_to_left_override", "a\xe2\x80\xaegp.txt", "a\\xe2\\x80\\xaegp.txt"},
        Shown{"zero_width_space_and_rlm", "\xe2\x80\x8b\xe2\x80\x8f", "\\xe2\\x80\\x8b\\xe2\\x80\\x8f"},
        Shown{"line_separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
        Shown{"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
        Shown{"word_joiner_to_nominal_digits", "\xe2\x81\xa0\xe2\x81\xaf", "\\xe2\\x81\\xa0\\xe2\\x81\\xaf"},
        Shown{"byte_order_mark", "\xef\xbb\xbfx", "\\xef\\xbb\\xbfx"},
        Shown{"neighbours_stay", "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xb0\xef\xbb\xbe",
              "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xb0\xef\xbb\xbe"}),
    [](const ::testing::TestParamInfo<Shown> &i) { return std::string(i.param.what); });

TEST(QuotedWord, CutsAtFortyBytesButNeverInsideACharacter)
{
    EXPECT_EQ(quotedWord("word"), "'word'");
    EXPECT_EQ(quotedWord(std::string(40, 'a')), "'" + std::string(40, 'a') + "'");
    EXPECT_EQ(quotedWord(std::string(41, 'a')), "'" + std::string(40, 'a') + "...'");
    // 39 bytes and a character of three: the character does not fit.
    EXPECT_EQ(quotedWord(std::string(39, 'a') + "\xe2\x98\x81"), "'" + std::string(39, 'a') + "...'");
    // Escaped bytes count as the one byte they are.
    EXPECT_EQ(quotedWord(std::string(50, '\x1b')).size(), 2 + 40 * 4 + 3);
}

// What bash makes of the word: the bytes it hands to printf %s.
static std::string throughBash(const std::string &word)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl("/bin/bash", "bash", "-c", ("printf %s " + word).c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        got.append(buf, (size_t)n);
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    return got;
}

TEST(ShellWord, GivesBackTheNameThroughBashAndPrintsNoControl)
{
    for (std::string name : {std::string("plain.pcd"), std::string("it's a ☁.pcd"), std::string("-x.pcd"),
                             std::string("a\x1b]0;t\x07" "b.pcd"), std::string("back\\slash'\n\r.pcd"),
                             std::string("\xc2\x9b" "31m\x9b\x80\xff.pcd"), std::string("$(touch x)`id`")}) {
        std::string word = shellWord(name);
        EXPECT_TRUE(isVisible(word)) << word;
        EXPECT_EQ(throughBash(word), name) << word;
    }
}
