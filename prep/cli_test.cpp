// SPDX-License-Identifier: BSD-3-Clause
// The two tools' command lines, run as a user runs them: status, the
// message on standard error, what is written and what is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/io/pcd_io.h>

#include "run_program.h"
#include "sample_clouds.h"
#include "scratch.h"
#include "version.h"

// Runs the viewer, the converter and the cloud maker in a scratch folder and checks their exit
// status, their two output streams and the files they leave. The fixture first fills that folder
// with good, empty, cut and wrong inputs, then a test starts a program through one of its helpers
// and compares the outcome with those files or with their saved bytes. One table of command lines
// feeds a single parameterised test, which lists the folder before and after the run. The separate
// tests cover what a table row cannot express: generated headers, runs without a display, peak
// memory, and joined clouds read back point by point through PCL.
typedef pcl::PCLPointField F;

class Cli : public ScratchTest {
protected:
    // The table's expected messages depend on the values, sizes and names written here, so a
    // change to a sample must be carried into the rows that quote it. A failed ASSERT in SetUp
    // keeps GoogleTest from running the test body, so no command is judged against inputs that
    // were never written.
    void SetUp() override
    {
        // Three double coordinates and a 16-bit intensity make a point of 3 x 8 + 2 = 26 bytes,
        // the size that the prep_truncated_binary row expects in its message.
        pcl::PCLPointCloud2 c = sampleCloud({{"x", F::FLOAT64, 1}, {"y", F::FLOAT64, 1},
                                             {"z", F::FLOAT64, 1}, {"intensity", F::UINT16, 1}},
                                            3, 1);
        // All four fields of a point get the same value: 10.5, 21 and 31.5. Intensity holds whole
        // numbers, so its range is reported from 10 where that of x starts at 10.5. The ranges
        // expected in the table end at the middle value, 21, and not at the largest; for -y they
        // run from -31.5 to -21 in the same way.
        for (size_t i = 0; i < 3; i++)
            for (const F &f : c.fields)
                setValue(c, i, f, (double)(i + 1) * 10.5);
        ASSERT_TRUE(writeSample(path("in.pcd"), c, "binary"));
        // With no z field this file can be read but not converted, which separates the "no numeric
        // z field" refusal from the "cannot read" ones.
        pcl::PCLPointCloud2 two = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}}, 2, 1);
        ASSERT_TRUE(writeSample(path("xy.pcd"), two, "ascii"));
        // Zero points in one row is a valid cloud, expected to convert with status 0. It has no
        // intensity field either, so it also serves the row that asks for intensity and must be
        // refused.
        pcl::PCLPointCloud2 none =
            sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1}, {"z", F::FLOAT32, 1}}, 0, 1);
        ASSERT_TRUE(writeSample(path("empty.pcd"), none, "binary"));
        makeFile("text.pcd", "hello\n");
        // Must come after in.pcd is written and before the files made from it below. "DATA
        // binary\n" is 12 characters long, so the cut file keeps the whole header and 40 bytes of
        // points: one full point of 26 bytes and 14 bytes of the second, where the header claims 3
        // x 26 = 78.
        input = readFile(path("in.pcd"));
        // PCL pads binary data to a page; the cut goes into the points.
        makeFile("cut.pcd", input.substr(0, input.find("DATA binary\n") + 12 + 40));
        // Stands for a user's existing output. Its text is no PCD cloud, so one look at the
        // contents tells whether a command wrote over it.
        makeFile("old.pcd", "old\n");
        // A name that a quoted shell command line would break at.
        makeFile("it's in.pcd", input);
    }

    // Runs program with args in the scratch folder.
    RunResult run(const std::string &program, const std::vector<std::string> &args)
    {
        // The program's own name goes first, as argv[0]; the args of a test or table row therefore
        // hold only what follows it.
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions o;
        // Running inside the scratch folder lets the tests pass bare names such as in.pcd, and the
        // messages then repeat those short names, which the expected texts rely on.
        o.cwd = dir;
        return runProgram(argv, o);
    }
    // The same with no display, so that the viewer stops where its window
    // would open.
    RunResult runHeadless(const std::string &program, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions o;
        o.cwd = dir;
        // Both variables have to go: with either one left, a machine with a desktop could open a
        // real window, and the run would wait for a user instead of ending with status 1.
        o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        return runProgram(argv, o);
    }
    // True for whatever stat can reach under that name, a folder included. Any failure of stat
    // counts as absent, not only a missing file.
    bool exists(const std::string &name)
    {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0;
    }

    // The bytes of in.pcd as SetUp wrote them. They are the source of the copies made there and
    // the reference that shows afterwards that a command left its input alone.
    std::string input;
};

// One row of the command table. The rows fill it by position, so a field added or moved here
// shifts the meaning of every row.
struct CliCase {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique in the table
    // and made of letters, digits and underscores only.
    const char *name;
    const char *program;
    std::vector<std::string> args;
    int status;
    // Searched for as a substring, so a row may quote just the telling part of a message. A row
    // that must rule out extra words before or after it includes the program's name and the
    // closing newline.
    std::string stderrHas;  // the message, or for status 0 what stdout says
    std::string written;    // file that must then hold a PCD cloud, or "" for none new
};

// Joins the fixture's files and helpers with a table row as parameter. GoogleTest builds a new
// object for each row, so SetUp runs again and no row depends on what another one wrote.
class Commands : public Cli, public ::testing::WithParamInterface<CliCase> {};

static const char *const Q = QUORVEL_BIN;

// A file named like the viewer's --help or --version is shown, not answered.
TEST_F(Cli, ViewerTakesAFileNamedLikeAnOption)
{
    for (const char *name : {"--help", "-h", "--version"}) {
        makeFile(name, "not a cloud\n");
        RunResult r = run(Q, {name});
        EXPECT_EQ(r.status(), 1) << name;
        EXPECT_EQ(r.out, "test error\n") << name;
        EXPECT_EQ(r.err, std::string("quorvel: ") + name + ": line 1: 'not' is not a header entry\n");
    }
}

// A cloud that the first view misses entirely is named with where it lies;
// one that it sees is not.
TEST_F(Cli, ViewerSaysWhenTheFirstViewMissesTheCloud)
{
    // A colour cloud is turned half about z before it is drawn.
    struct {
        // The point is pasted into the file as its only data line, so colour cases carry a fourth
        // number for rgb. Turned half about z, 2.2 0 0 lands at -2.2 0 0 and is seen, though the
        // plain cloud at 1.1 0 0 is already past the edge; -0.8 1.3 0 lands at 0.8 -1.3 0 and is
        // missed.
        const char *name, *point;
        bool missed;
    } cases[] = {{"far", "1000 2000 3", true},    {"behind_the_eye", "0 0 -2.5", true},
                 {"past_the_right", "1.1 0 0", true}, {"near_the_left", "0.8 0 0", false},
                 {"centre", "-0.7 0 0", false},    {"top", "-0.7 1.2 0", false},
                 {"colour_turned_in", "2.2 0 0 0", false}, {"colour_turned_out", "-0.8 1.3 0 0", true}};
    for (const auto &c : cases) {
        // The case's name chooses the header: the first six letters "colour" give four fields,
        // other names three. Renaming a case can therefore make its header disagree with its data
        // line.
        bool colour = std::string(c.name).compare(0, 6, "colour") == 0;
        makeFile(std::string(c.name) + ".pcd",
                 std::string(colour ? "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\n"
                                    : "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n") +
                     "POINTS 1\nDATA ascii\n" + c.point + "\n");
        RunResult r = runHeadless(Q, {std::string(c.name) + ".pcd"});
        // Status 1 is expected for seen and missed clouds alike, because no window can open
        // without a display. Only the message on standard error tells the two apart, so it is
        // checked for presence and for absence.
        EXPECT_EQ(r.status(), 1) << c.name;
        EXPECT_EQ(r.err.find("no point lies in the first view") != std::string::npos, c.missed)
            << c.name << ": " << r.err;
    }
    // A single point has equal ends on each axis, so the span must read 1000 to 1000 and so on.
    // This pins the axis order and the numbers, which the loop above does not look at.
    RunResult far = runHeadless(Q, {"far.pcd"});
    EXPECT_NE(far.err.find("the cloud spans x 1000 to 1000, y 2000 to 2000, z 3 to 3; "), std::string::npos)
        << far.err;
}

// The input is never changed; old.pcd is changed only with --force; a
// refused command leaves no new file behind.
TEST_P(Commands, EndWithTheirStatusAndSayWhy)
{
    const CliCase &c = GetParam();
    // Has to be filled before the program runs, because new files are found by comparing names
    // against this list.
    std::vector<std::string> before;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        before.push_back(e.path().filename());
    RunResult r = run(c.program, c.args);
    EXPECT_EQ(r.status(), c.status) << r;
    // A successful command is judged by standard output and a refused one by standard error, so a
    // message sent to the wrong stream fails the row even when its words are right.
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.stderrHas), std::string::npos)
        << "stdout: " << r.out << "stderr: " << r.err;
    if (c.status != 0) {
        EXPECT_EQ(r.out, "");
    }
    // The program is held as a character pointer, so it is turned into a string to compare the
    // text and not the address. make_cloud is left out: what it may print on standard error when
    // it succeeds is not checked.
    if (c.status == 0 && std::string(c.program) != MAKE_CLOUD_BIN) {
        EXPECT_EQ(r.err, "");
    }
    // Checked for every row, whether or not the command names in.pcd. It matters most for the rows
    // that pass --force with ./in.pcd as the output, where a missed match between the two
    // spellings would destroy the input.
    EXPECT_EQ(readFile(path("in.pcd")), input) << "the input was changed";
    if (c.written != "old.pcd") {
        EXPECT_EQ(readFile(path("old.pcd")), "old\n");
    }
    // Counts names that were not there before the run. The order of a directory listing is
    // unspecified, so each name is looked up in the earlier list instead of being compared by
    // position.
    size_t fresh = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename();
        if (std::find(before.begin(), before.end(), name) == before.end())
            fresh++;
    }
    // old.pcd was there before the run, so writing over it adds no name and the count stays 0. For
    // out.pcd it must be exactly 1: a temporary file left beside the output would make it 2, and
    // one left by a refused command would make it 1 where 0 is expected.
    EXPECT_EQ(fresh, c.written.empty() || c.written == "old.pcd" ? 0u : 1u);
    if (!c.written.empty()) {
        // PCL starts its PCD files with this comment, and the compared part is 7 characters long.
        // A file that is shorter or empty compares unequal, so an output that was created but not
        // filled fails here.
        EXPECT_EQ(readFile(path(c.written)).compare(0, 7, "# .PCD "), 0);
    }
}

static const char *const P = QUORVEL_PREP_BIN;
static const char *const M = MAKE_CLOUD_BIN;

// The count limits in the rows follow from make_cloud's 32-bit row size: 4294967295 / 12 gives
// 357913941 plain points and 4294967295 / 16 gives 268435455 colour points, and the rows ask for
// one more than each. A count of -5 is expected as an unknown option, since the leading dash makes
// the option parser take it first. The function at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Tools, Commands,
    ::testing::Values(
        CliCase{"prep_converts", P, {"in.pcd", "out.pcd"}, 0,
                "in.pcd -> out.pcd (binary): kept 3 of 3 points, 3 x 1; x y z from float64, "
                "colour map from intensity over 10 to 21",
                "out.pcd"},
        // Each argument reaches the program as one, quote, spaces and all.
        CliCase{"prep_names_with_quotes_and_spaces", P, {"it's in.pcd", "out 'x' y.pcd"}, 0,
                "kept 3 of 3 points", "out 'x' y.pcd"},
        CliCase{"prep_converts_an_empty_cloud", P, {"empty.pcd", "out.pcd"}, 0,
                "empty.pcd -> out.pcd (binary): kept 0 of 0 points, 0 x 1", "out.pcd"},
        CliCase{"prep_options_after_the_files", P, {"in.pcd", "out.pcd", "--fit", "--up=+z"}, 0,
                "moved to the turning point", "out.pcd"},
        CliCase{"prep_help", P, {"--help"}, 0,
                "usage: quorvel-prep [OPTIONS] IN OUT.pcd\n       quorvel-prep --show [OPTIONS] IN\n",
                ""},
        CliCase{"prep_help_says_show_fits", P, {"-h"}, 0, "in memory that goes when the window closes; "
                "implies --fit", ""},
        CliCase{"prep_version", P, {"--version"}, 0, "quorvel-prep " QUORVEL_VERSION "\n", ""},
        CliCase{"prep_no_fit", P, {"--no-fit", "in.pcd", "out.pcd"}, 0, "colour map from intensity over 10 "
                "to 21; the axes as they are (nothing in the file tells which way is up)\n",
                "out.pcd"},
        CliCase{"prep_last_of_fit_and_no_fit", P, {"--no-fit", "--fit", "in.pcd", "out.pcd"}, 0,
                "moved to the turning point", "out.pcd"},
        // --show writes no OUT.pcd: every name is an input, each one read.
        CliCase{"prep_show_takes_every_name_as_input", P, {"--show", "in.pcd", "out.pcd"}, 1,
                "cannot read out.pcd: not found", ""},
        CliCase{"prep_show_without_in", P, {"--show"}, 2, "quorvel-prep: expected IN\n", ""},
        CliCase{"prep_show_missing_input", P, {"--show", "none.pcd"}, 1,
                "cannot read none.pcd: not found", ""},
        CliCase{"prep_show_no_z_field", P, {"--show", "xy.pcd"}, 1, "xy.pcd: no numeric z field", ""},
        CliCase{"prep_overwrites_with_force", P, {"--force", "in.pcd", "old.pcd"}, 0, "kept 3",
                "old.pcd"},
        CliCase{"prep_refuses_to_overwrite", P, {"in.pcd", "old.pcd"}, 1,
                "old.pcd exists; --force writes over it", ""},
        CliCase{"prep_no_arguments", P, {}, 2, "expected IN and OUT.pcd", ""},
        CliCase{"prep_one_argument", P, {"in.pcd"}, 2, "expected IN and OUT.pcd", ""},
        CliCase{"prep_unknown_option", P, {"--bogus", "in.pcd", "out.pcd"}, 2,
                "unknown option --bogus", ""},
        // The option named is the one refused, not the word around it nor
        // the word before it.
        CliCase{"prep_unknown_letter", P, {"-x", "in.pcd", "out.pcd"}, 2,
                "quorvel-prep: unknown option -x\n", ""},
        CliCase{"prep_unknown_letter_in_a_word", P, {"-in.pcd", "out.pcd"}, 2,
                "quorvel-prep: unknown option -i\n", ""},
        CliCase{"prep_unknown_letter_after_a_long_option", P, {"--fit", "-xy", "in.pcd", "out.pcd"},
                2, "quorvel-prep: unknown option -x\n", ""},
        CliCase{"prep_unknown_letter_after_a_file", P, {"in.pcd", "-xy", "out.pcd"}, 2,
                "quorvel-prep: unknown option -x\n", ""},
        CliCase{"prep_long_option_given_a_value", P, {"--fit=1", "in.pcd", "out.pcd"}, 2,
                "quorvel-prep: unknown option --fit=1\n", ""},
        CliCase{"prep_option_without_value", P, {"in.pcd", "out.pcd", "--up"}, 2,
                "--up needs a value", ""},
        CliCase{"prep_bad_axis", P, {"--up=w", "in.pcd", "out.pcd"}, 2, "--up takes", ""},
        CliCase{"prep_tilt_out_of_range", P, {"--up=+z", "--tilt=95", "in.pcd", "out.pcd"}, 2,
                "--tilt takes degrees", ""},
        CliCase{"prep_tilt_with_up_none", P, {"--up=none", "--tilt=10", "in.pcd", "out.pcd"}, 2,
                "--tilt needs an up axis, not --up=none", ""},
        // Looking down without --up tilts the axis the file tells; this
        // one tells none, and nothing is written.
        CliCase{"prep_tilt_on_no_up_axis", P, {"--tilt=10", "in.pcd", "out.pcd"}, 1,
                "in.pcd: nothing in the file tells which way is up: --tilt needs --up", ""},
        CliCase{"prep_tilt_straight_down", P, {"--up=+z", "--tilt=90", "in.pcd", "out.pcd"}, 0,
                "; up +z (--up), looked down on by 90 degrees\n", "out.pcd"},
        CliCase{"prep_up_none", P, {"--up=none", "in.pcd", "out.pcd"}, 0,
                "; the axes as they are (--up=none)\n", "out.pcd"},
        CliCase{"prep_field_and_no_colour", P, {"--field=x", "--no-colour", "in.pcd", "out.pcd"},
                2, "exclude each other", ""},
        CliCase{"prep_output_is_the_input", P, {"--force", "in.pcd", "./in.pcd"}, 2,
                "./in.pcd is the input file", ""},
        CliCase{"prep_missing_input", P, {"none.pcd", "out.pcd"}, 1,
                "cannot read none.pcd: not found", ""},
        CliCase{"prep_folder_as_input", P, {".", "out.pcd"}, 1, "cannot read .: not a regular file",
                ""},
        CliCase{"prep_not_a_pcd_file", P, {"text.pcd", "out.pcd"}, 1,
                "cannot read text.pcd: line 1: 'hello' is not a header entry", ""},
        CliCase{"prep_truncated_binary", P, {"cut.pcd", "out.pcd"}, 1,
                "cannot read cut.pcd: its header claims 3 points of 26 bytes, more than the 40 bytes after it can hold", ""},
        CliCase{"prep_no_z_field", P, {"xy.pcd", "out.pcd"}, 1, "xy.pcd: no numeric z field", ""},
        CliCase{"prep_missing_colour_field", P, {"--field=ring", "in.pcd", "out.pcd"}, 1,
                "no numeric field ring", ""},
        CliCase{"prep_colour_height", P, {"--colour=height", "in.pcd", "out.pcd"}, 0,
                "colour map from height z over 10.5 to 21", "out.pcd"},
        CliCase{"prep_colour_height_of_the_up_axis", P, {"--colour=height", "--up=-y", "in.pcd", "out.pcd"},
                0, "colour map from height -y over -31.5 to -21", "out.pcd"},
        CliCase{"prep_colour_intensity", P, {"--colour=intensity", "in.pcd", "out.pcd"}, 0,
                "colour map from intensity over 10 to 21", "out.pcd"},
        CliCase{"prep_colour_of_a_field", P, {"--color=x", "in.pcd", "out.pcd"}, 0,
                "colour map from x over 10.5 to 21", "out.pcd"},
        CliCase{"prep_colour_none", P, {"--colour=none", "in.pcd", "out.pcd"}, 0, "from float64, no colour",
                "out.pcd"},
        CliCase{"prep_colour_intensity_missing", P, {"--colour=intensity", "empty.pcd", "out.pcd"}, 1,
                "empty.pcd: no numeric intensity field (fields: x y z)", ""},
        CliCase{"prep_colour_field_missing", P, {"--colour=ring", "in.pcd", "out.pcd"}, 1,
                "no numeric field ring", ""},
        CliCase{"prep_colour_and_field", P, {"--colour=height", "--field=x", "in.pcd", "out.pcd"}, 2,
                "quorvel-prep: --colour=height and --field=x exclude each other\n", ""},
        CliCase{"prep_colour_and_no_colour", P, {"--no-colour", "--colour=intensity", "in.pcd", "out.pcd"},
                2, "--no-colour and --colour=intensity exclude each other", ""},
        CliCase{"prep_colour_options_that_agree", P,
                {"--no-colour", "--colour=none", "--field=x", "--no-color", "in.pcd", "out.pcd"}, 2,
                "--no-colour and --field=x exclude each other", ""},
        CliCase{"prep_colour_of_a_field_named_twice", P, {"--colour=x", "--field=x", "in.pcd", "out.pcd"},
                0, "colour map from x over 10.5 to 21", "out.pcd"},
        CliCase{"prep_colour_without_a_value", P, {"--colour=", "in.pcd", "out.pcd"}, 2,
                "--colour needs a value", ""},
        // Several inputs: the last name is OUT.pcd.
        CliCase{"prep_joins_two_files", P, {"in.pcd", "it's in.pcd", "joined.pcd"}, 0,
                "quorvel-prep: in.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn orange "
                "(#ff9f1c); dropped fields: intensity\n"
                "quorvel-prep: it's in.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn sky "
                "blue (#4cc9f0); dropped fields: intensity\n"
                "quorvel-prep: 2 files -> joined.pcd (binary): kept 6 of 6 points, 6 x 1; x y z from "
                "float64, each file in a colour of its own; the axes as they are (nothing in the file tells which way is up)\n",
                "joined.pcd"},
        CliCase{"prep_joins_the_same_file_twice", P, {"--fit", "in.pcd", "in.pcd", "in.pcd", "j.pcd"}, 0,
                "in.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn pink", "j.pcd"},
        CliCase{"prep_several_inputs_need_a_pcd_output", P, {"in.pcd", "it's in.pcd", "out.ply"}, 2,
                "with several inputs the last name is OUT.pcd, which ends in .pcd, not out.ply", ""},
        CliCase{"prep_several_inputs_forgotten_output", P, {"in.pcd", "it's in.pcd", "old.pcd"}, 1,
                "old.pcd exists; --force writes over it", ""},
        CliCase{"prep_several_inputs_and_the_colour_map", P,
                {"--colour=intensity", "in.pcd", "in.pcd", "j.pcd"}, 2,
                "several files are each drawn in a colour of their own", ""},
        CliCase{"prep_colour_by_file_of_one_file", P, {"--colour=file", "in.pcd", "j.pcd"}, 2,
                "--colour=file draws several files each in a colour of its own; one file is given", ""},
        CliCase{"prep_several_inputs_output_among_them", P, {"--force", "in.pcd", "it's in.pcd", "./in.pcd"},
                2, "./in.pcd is the input file in.pcd", ""},
        CliCase{"prep_several_inputs_one_missing", P, {"in.pcd", "none.pcd", "in.pcd", "j.pcd"}, 1,
                "quorvel-prep: cannot read none.pcd: not found\n", ""},
        CliCase{"prep_several_inputs_one_without_z", P, {"in.pcd", "xy.pcd", "j.pcd"}, 1,
                "quorvel-prep: xy.pcd: no numeric z field", ""},
        CliCase{"prep_output_folder_missing", P, {"in.pcd", "no/such/out.pcd"}, 1,
                "cannot write no/such/out.pcd", ""},
        CliCase{"cloud_writes", M, {"-c", "c.pcd", "10"}, 0, "", "c.pcd"},
        CliCase{"cloud_writes_one_point", M, {"c.pcd", "1"}, 0, "", "c.pcd"},
        CliCase{"cloud_help", M, {"--help"}, 0, "usage: make_cloud [-c]", ""},
        CliCase{"cloud_h_before_files", M, {"-h", "c.pcd", "10"}, 0, "-w WIDTH       an organised", ""},
        CliCase{"cloud_version", M, {"--version"}, 0, "make_cloud " QUORVEL_VERSION "\n", ""},
        CliCase{"viewer_help", Q, {"--help"}, 0, "usage: quorvel [FILE.pcd [GLUT options...]]", ""},
        CliCase{"viewer_h_names_the_keys", Q, {"-h"}, 0, "Esc or q              quits", ""},
        CliCase{"viewer_version", Q, {"--version"}, 0, "quorvel " QUORVEL_VERSION "\n", ""},
        CliCase{"cloud_count_zero", M, {"c.pcd", "0"}, 2, "count 0: a cloud needs at least one point",
                ""},
        CliCase{"cloud_organised_count_zero", M, {"-w", "4", "c.pcd", "0"}, 2, "count 0", ""},
        CliCase{"cloud_unknown_long_option", M, {"--bogus", "c.pcd", "5"}, 2,
                "unknown option --bogus", ""},
        CliCase{"cloud_help_with_a_value", M, {"--help=1", "c.pcd", "5"}, 2,
                "unknown option --help=1", ""},
        CliCase{"cloud_count_not_a_number", M, {"c.pcd", "abc"}, 2,
                "count 'abc' is not a number of points", ""},
        CliCase{"cloud_count_with_suffix", M, {"c.pcd", "12k"}, 2, "count '12k' is not a number", ""},
        CliCase{"cloud_count_empty", M, {"c.pcd", ""}, 2, "count '' is not a number", ""},
        CliCase{"cloud_count_negative", M, {"c.pcd", "-5"}, 2, "unknown option -5", ""},
        CliCase{"cloud_count_beyond_a_cloud", M, {"c.pcd", "357913942"}, 2,
                "count 357913942 is more than a cloud holds (357913941)", ""},
        CliCase{"cloud_colour_count_beyond_a_cloud", M, {"-c", "c.pcd", "268435456"}, 2,
                "is more than a cloud holds (268435455)", ""},
        CliCase{"cloud_count_beyond_64_bits", M, {"c.pcd", "99999999999999999999999"}, 2,
                "is not a number", ""},
        CliCase{"cloud_unknown_option", M, {"-q", "c.pcd", "5"}, 2, "unknown option -q", ""},
        CliCase{"cloud_unknown_letter_before_a_known_one", M, {"-qc", "c.pcd", "5"}, 2,
                "make_cloud: unknown option -q\n", ""},
        CliCase{"cloud_unknown_letter_after_a_known_one", M, {"-cq", "c.pcd", "5"}, 2,
                "make_cloud: unknown option -q\n", ""},
        CliCase{"cloud_unknown_letter_after_a_file", M, {"c.pcd", "-qc", "5"}, 2,
                "make_cloud: unknown option -q\n", ""},
        CliCase{"cloud_bad_width", M, {"-w", "2x", "c.pcd", "4"}, 2, "width '2x'", ""},
        CliCase{"cloud_width_not_dividing", M, {"-w", "3", "c.pcd", "4"}, 2, "multiple of the width",
                ""},
        CliCase{"cloud_unknown_format", M, {"-f", "ply", "c.pcd", "4"}, 2, "unknown format 'ply'", ""},
        CliCase{"cloud_option_without_value", M, {"c.pcd", "4", "-w"}, 2, "option -w needs a value",
                ""}),
    [](const auto &info) { return std::string(info.param.name); });

// --compressed writes PCL's binary_compressed encoding, binary otherwise.
TEST_F(Cli, WritesBinaryOrCompressed)
{
    // The two conversions are asserted, not just expected: without their output files the searches
    // below would say nothing about the encoding.
    ASSERT_EQ(run(QUORVEL_PREP_BIN, {"in.pcd", "b.pcd"}).status(), 0);
    ASSERT_EQ(run(QUORVEL_PREP_BIN, {"--compressed", "in.pcd", "c.pcd"}).status(), 0);
    // The newline after the word is needed, as "DATA binary" alone would also match the header of
    // a binary_compressed file.
    EXPECT_NE(readFile(path("b.pcd")).find("\nDATA binary\n"), std::string::npos);
    EXPECT_NE(readFile(path("c.pcd")).find("\nDATA binary_compressed\n"), std::string::npos);
}

// A header of a hundred bytes claiming 2 x 10^8 points would have PCL set
// aside 2.4 GB before any check could look at it. The converter refuses
// it within the bound every reader keeps, 128 MiB and 4 times the file
// (the sanitizers' own bookkeeping comes to about 100 MiB), whatever the
// encoding.
TEST_F(Cli, HeadersClaimingMoreThanTheFileTakeLittleMemory)
{
    // Each text completes the header's DATA line. The ascii variant also brings one real point, so
    // there the claim of 200000000 points meets some data instead of none.
    for (const char *data : {"ascii\n1 2 3\n", "binary\n", "binary_compressed\n"}) {
        SCOPED_TRACE(data);
        makeFile("claims.pcd",
                 std::string("VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
                             "WIDTH 200000000\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 200000000\n"
                             "DATA ") +
                     data);
        RunOptions o;
        o.cwd = dir;
        RunResult r = runMeasured({QUORVEL_PREP_BIN, "claims.pcd", "out.pcd"}, o);
        EXPECT_EQ(r.exitCode, 1) << r;
        // 128 x 1024 KiB is 128 MiB. The file is so small that four times its size adds next to
        // nothing to the bound, so that part is left out of the check.
        EXPECT_LT(r.peakKiB, 128 * 1024) << "peak KiB";
        EXPECT_FALSE(exists("out.pcd"));
    }
}

// --colour=file: files with colours of their own drawn in their palette
// colour too, so that two coloured scans can be told apart.
TEST_F(Cli, ColourByFileDrawsEveryFileInItsPaletteColour)
{
    pcl::PCLPointCloud2 rgb = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                           {"z", F::FLOAT32, 1}, {"rgb", F::UINT32, 1}},
                                          2, 1);
    // Gives the two points the colours 0x506070 and 0xa0c0e0, neither of which is a palette
    // colour. If the files' own colours came through, the comparison at the end would show it.
    for (size_t i = 0; i < 2; i++)
        for (const F &f : rgb.fields)
            setValue(rgb, i, f, f.name == "rgb" ? (double)(0x506070u * (i + 1)) : (double)i);
    ASSERT_TRUE(writeSample(path("a.pcd"), rgb, "binary"));
    ASSERT_TRUE(writeSample(path("b.pcd"), rgb, "binary"));
    RunResult r = run(QUORVEL_PREP_BIN, {"--colour=file", "a.pcd", "b.pcd", "all.pcd"});
    ASSERT_EQ(r.status(), 0) << r;
    EXPECT_NE(r.out.find("a.pcd: kept 2 of 2 points, 2 x 1; x y z from float32, drawn orange"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b.pcd: kept 2 of 2 points, 2 x 1; x y z from float32, drawn sky blue"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("each file in a colour of its own;"), std::string::npos) << r.out;
    pcl::PCLPointCloud2 all;
    // Reads the result with PCL's own reader, so the check does not rest on the converter agreeing
    // with itself. A return of 0 means the file was read.
    ASSERT_EQ(pcl::PCDReader().read(path("all.pcd"), all), 0);
    const F &c = fieldNamed(all, "rgb");
    // Two points from a.pcd and then two from b.pcd: file order decides both where the points lie
    // and which palette colour they get.
    const uint32_t colours[4] = {0xff9f1c, 0xff9f1c, 0x4cc9f0, 0x4cc9f0};
    for (size_t i = 0; i < 4; i++) {
        uint32_t v;
        // Copies the four bytes as they stand. The packed colour is a bit pattern, so converting
        // it as a number could change it, and the byte buffer promises no alignment for a direct
        // 32-bit read.
        memcpy(&v, &all.data[i * all.point_step + c.offset], 4);
        EXPECT_EQ(v, colours[i]) << i;
    }
}

// A PCD file with intensity, a PLY file of x y z and a PCD file with
// colour, the first twice: one cloud of every point in file order, each
// file in its colour, and a line for each naming it.
TEST_F(Cli, JoinsFilesOfEitherFormatIntoOneCloud)
{
    makeFile("plain.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                          "property float y\nproperty float z\nend_header\n1 2 3\n4 5 6\n");
    pcl::PCLPointCloud2 rgb = sampleCloud({{"x", F::FLOAT32, 1}, {"y", F::FLOAT32, 1},
                                           {"z", F::FLOAT32, 1}, {"rgb", F::UINT32, 1}},
                                          2, 1);
    // The coordinates are 0 and -1, so this file brings a negative x into the join, and the
    // expected result below has to turn it positive.
    for (size_t i = 0; i < 2; i++)
        for (const F &f : rgb.fields)
            setValue(rgb, i, f, f.name == "rgb" ? (double)(0x506070u * (i + 1)) : -(double)i);
    ASSERT_TRUE(writeSample(path("rgb.pcd"), rgb, "binary"));
    RunResult r = run(QUORVEL_PREP_BIN, {"in.pcd", "plain.ply", "rgb.pcd", "in.pcd", "all.pcd"});
    ASSERT_EQ(r.status(), 0) << r;
    EXPECT_EQ(r.err, "");
    const char *const lines[] = {"quorvel-prep: in.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn orange",
                                 "quorvel-prep: plain.ply: kept 2 of 2 points, 2 x 1; x y z from float32, "
                                 "drawn sky blue (#4cc9f0)\n",
                                 "quorvel-prep: rgb.pcd: kept 2 of 2 points, 2 x 1; x y z from float32, "
                                 "colour from rgb\n",
                                 "quorvel-prep: in.pcd: kept 3 of 3 points, 3 x 1; x y z from float64, drawn lime",
                                 "quorvel-prep: 4 files -> all.pcd (binary): kept 10 of 10 points, 10 x 1; x y z "
                                 "from float64 float32, each file in a colour of its own or in its own colours; the axes as they are (nothing in the file tells which way is up)\n"};
    // Each search starts where the previous line was found, so the lines must appear in the order
    // of the files. The two in.pcd lines cannot be mistaken for each other, since one ends in
    // orange and the other in lime.
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "no " << line << " after " << at << " in\n" << r.out;
        at = found;
    }
    pcl::PCLPointCloud2 all;
    ASSERT_EQ(pcl::PCDReader().read(path("all.pcd"), all), 0);
    // 3 + 2 + 2 + 3 points. This is an ASSERT because the loop below reads ten points out of the
    // data.
    ASSERT_EQ(all.width * all.height, 10u);
    // A palette colour goes by a file's place, not its name: in.pcd is orange as the first file
    // and lime as the fourth. rgb.pcd keeps its own two colours but still takes up the third
    // place, so the pink expected for a third plain file is skipped.
    const uint32_t colours[10] = {0xff9f1c, 0xff9f1c, 0xff9f1c, 0x4cc9f0, 0x4cc9f0,
                                  0x506070, 0xa0c0e0, 0x9ef01a, 0x9ef01a, 0x9ef01a};
    // The x values as the input files hold them, before the half turn. All of them are exact in a
    // 32-bit float, so the comparison needs no tolerance; point 3, for example, goes in as 1 and
    // must come out as -1.
    const double xs[10] = {10.5, 21, 31.5, 1, 4, 0, -1, 10.5, 21, 31.5};
    const F &x = fieldNamed(all, "x"), &c = fieldNamed(all, "rgb");
    for (size_t i = 0; i < 10; i++) {
        // The axes as the plain viewer shows them: in colour, half turned
        // about z, which the viewer's colour mode turns back.
        EXPECT_EQ(getValue(all, i, x), -xs[i]) << i;
        uint32_t rgb;
        memcpy(&rgb, &all.data[i * all.point_step + c.offset], 4);
        EXPECT_EQ(rgb, colours[i]) << i;
    }
}
