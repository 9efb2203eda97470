/*
 * Tests the command-line step of a run. apply_command_line_options reads the argument list held in
 * a Context and turns it into option flags, a job number written into the project's job content,
 * and a ConversionRequest (input, output, format, job_refused). unknown_arguments,
 * toolkit_arguments and refuse_unknown_arguments sort out arguments that are no option.
 * conversion_output_path builds the converted file's path from a request.
 * redefine_config_by_cmd_args runs the whole step and returns true when the run should end,
 * leaving its status in exit_status. Each test builds its own Context over an ostringstream and
 * checks the exact printed text as well as the state left behind.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/errors.h"
#include "notation/notation.h"

namespace korvane {
namespace {

// Runs apply_command_line_options once on the given arguments. out is declared before ctx because
// members are built in declaration order and ctx binds to out; swapping them would hand ctx a
// stream not yet constructed.
struct Invocation {
  std::ostringstream out;
  Context ctx{out};
  ConversionRequest request;
  explicit Invocation(std::vector<std::string> args, bool with_job = true) {
    ctx.args = std::move(args);
    // Job number 1 is the default, so a test can tell whether a -job option changed it. With
    // with_job false the project has no job content, which is what the "no job" errors need.
    if (with_job) ctx.project.job_content = to_block("job-number: 1 ; default job number\nlimit: 1000");
    request = apply_command_line_options(ctx);
  }
  // Reads the item at index 1, the value after the job-number key in the block built above.
  int job() const { return ctx.project.job_content.items()[1].as_integer(); }
};

// Options match whole arguments in any letter case. "-JOB=3=9" sets job 3: only the text between
// the first and second "=" is taken as the number. "a.XML.bak" is cut after its ".XML", and the
// request keeps the output folder even though its error is printed.
TEST(CommandLine, OptionsAreWholeArgumentsInAnyLetterCase) {
  Invocation run({"-proj=sales-summary", "-JOB=3=9", "-NoUi", "-LU", "-su", "-Start",
                  "-input=/in/data-su-noui-lu-start-job=2/a.XML.bak", "-output=/nonexistent/out-su", "-format=Json"});
  EXPECT_EQ(run.out.str(),
            "[WARNING] Job number from config was changes to: 3\n"
            "[WARNING] UI disabled by command line options\n"
            "[WARNING] Log unknown tags. See logs folder.\n"
            "[WARNING] Skip unknown tags\n"
            "Starting processing at application startup...\n"
            "[ERROR] Output folder DO NOT exists: /nonexistent/out-su\n");
  EXPECT_EQ(run.job(), 3);
  EXPECT_TRUE(run.ctx.options.skip_unknown_tags);
  EXPECT_TRUE(run.ctx.options.log_unknown_tags);
  EXPECT_TRUE(run.ctx.options.start_immediately);
  EXPECT_FALSE(run.ctx.options.show_ui);
  // The cut input path goes both into the request and into the run's file path.
  EXPECT_EQ(run.request.input, "/in/data-su-noui-lu-start-job=2/a.XML");
  EXPECT_EQ(run.ctx.run.file_full_path, "/in/data-su-noui-lu-start-job=2/a.XML");
  EXPECT_EQ(run.request.output, "/nonexistent/out-su");
  EXPECT_EQ(run.request.format, "Json");
}

// An option's text inside another argument (a path, a value, the project
// name) switches nothing on.
TEST(CommandLine, OptionTextInsideAnArgumentFiresNothing) {
  // Each entry is run alone. Some hold option text inside a longer word ("x-noui", "--su", a
  // path). Some are an option name with something added ("-noui2", "-start=1", "-lu-"). "-job" has
  // no "=" at all, and "-proj=my-jobs" hides "-job" in the project name.
  for (const char* arg : {"-proj=sales-summary", "-proj=my-jobs", "x-noui", "-noui2", "/data/x-su/a.xml", "--su",
                          "-start=1", "-lu-", "-input-x", "x-input=/a/b.xml", "x-format=json", "out/-output=/tmp",
                          "-job", "x-job=2"}) {
    SCOPED_TRACE(arg);
    Invocation run({arg});
    EXPECT_EQ(run.out.str(), "");
    EXPECT_FALSE(run.ctx.options.skip_unknown_tags);
    EXPECT_FALSE(run.ctx.options.log_unknown_tags);
    EXPECT_FALSE(run.ctx.options.start_immediately);
    EXPECT_TRUE(run.ctx.options.show_ui);
    // None of the three optional request fields is set.
    EXPECT_FALSE(run.request.input || run.request.output || run.request.format);
    EXPECT_EQ(run.job(), 1);
  }
}

// Every argument is one of the options, or one that the window's toolkit
// takes (with its value); anything else is refused, named as it was given.
TEST(CommandLine, ArgumentsThatAreNoOption) {
  using Args = std::vector<std::string>;
  // One case: the arguments as given, then the ones expected back from unknown_arguments and from
  // toolkit_arguments, each in the given order.
  const struct {
    Args args;
    // The cases show that any argument starting with "-proj" in any letter case is taken ("-proj",
    // "-Proj=", a later "-proj=late"), while "-project=x" is not. "-proj" never takes the next
    // argument, so "invoices" is refused. An empty argument is refused as well.
    Args unknown;
    Args toolkit;
  } cases[] = {
      {{"-proj=inv", "-NOUI", "-start", "-su", "-lu", "-job=2", "-input=/a.xml", "-format=json", "-output=/o"}, {}, {}},
      {{"-proj", "-Proj=", "-noui", "-proj=late"}, {}, {}},
      {{"-proj=inv", "-job", "2", "-job 2", "-jobs=2", "--noui", "-input", "/d/a.xml", "-project=x", ""},
       {"-job", "2", "-job 2", "-jobs=2", "--noui", "-input", "/d/a.xml", "-project=x", ""},
       {}},
      {{"-proj", "invoices", "-noui"}, {"invoices"}, {}},
      {{"-proj=inv", "--display", ":3", "--class=K", "--name", "n", "--gtk-module=m", "--g-fatal-warnings", "-noui"},
       {},
       {"--display", ":3", "--class=K", "--name", "n", "--gtk-module=m", "--g-fatal-warnings"}},
      // The toolkit's options are case-sensitive, and only they take the
      // next argument as their value.
      {{"--DISPLAY=:3", "--display"}, {"--DISPLAY=:3"}, {"--display"}},
      {{"--gtk-debug=misc", "--sync", "-noui", "x"}, {"--gtk-debug=misc", "--sync", "x"}, {}},
  };
  // "--display :3" and "--name n" come back as pairs, because those toolkit options take the next
  // argument as their value.
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make empty arguments and arguments holding blanks visible in a failure message.
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
    EXPECT_EQ(unknown_arguments(c.args), c.unknown) << shown;
    EXPECT_EQ(toolkit_arguments(c.args), c.toolkit) << shown;
  }
}

// Each unknown argument gets its own quoted error line, in the given order, followed by one line
// listing the options. The status becomes 1 and the call returns true.
TEST(CommandLine, RefusedArgumentsAreNamedWithTheOptions) {
  std::ostringstream out;
  Context ctx(out);
  ctx.args = {"-proj=inv", "-job 2", "-noui", "-jobs=2"};
  EXPECT_TRUE(refuse_unknown_arguments(ctx));
  EXPECT_EQ(ctx.exit_status, 1);
  EXPECT_EQ(out.str(),
            "[ERROR] Unknown argument: \"-job 2\"\n"
            "[ERROR] Unknown argument: \"-jobs=2\"\n"
            "Options, each a whole argument (a value after \"=\", no blank): -proj=<name> (first), -noui, -start, "
            "-su, -lu, -job=<n>, -input=<path>.xml, -format=json|sql, -output=<folder>\n");
  ctx.args = {"-proj=inv", "-noui"};
  // Reset first, so the check below shows that a call with nothing to refuse leaves the status as
  // it was and returns false.
  ctx.exit_status = 0;
  EXPECT_FALSE(refuse_unknown_arguments(ctx));
  EXPECT_EQ(ctx.exit_status, 0);
}

// Which warning is printed depends on what comes with the input: nothing, only an output folder,
// or only a format.
TEST(CommandLine, TheThreeWarnings) {
  const std::string only_input =
      "[WARNING] You specify only input XML\n"
      "          If you want to batch process this file you should specify also:\n"
      "          like: -output=D:\\processed\\data or -output=/home/user/data\n"
      "          and format\n"
      "          like: -format=json or -format=sql\n";
  EXPECT_EQ(Invocation({"-proj=demo", "-input=/x/a.xml"}).out.str(), only_input);
  // With an output folder given, the folder is echoed before the warning about the missing format.
  EXPECT_EQ(Invocation({"-proj=demo", "-input=/x/a.xml", "-output=/"}).out.str(),
            "Output folder: /\n[WARNING] You should specify output format\n"
            "          like: -format=json or -format=sql\n");
  // With only a format, the output goes to the XML's own folder, as conversion_output_path does
  // when no output is set.
  EXPECT_EQ(Invocation({"-proj=demo", "-input=/x/a.xml", "-format=sql"}).out.str(),
            "[WARNING] You could specify output folder. Otherwise the folder with the original XML is used\n"
            "          like: -output=D:\\processed\\data or -output=/home/user/data\n");
  // No ".xml": no input path, no warning, the path field unchanged.
  Invocation no_xml({"-proj=demo", "-input=/x/a.txt"});
  EXPECT_EQ(no_xml.out.str(), "");
  // The run's file path keeps no value: a path without ".xml" is never stored.
  EXPECT_FALSE(no_xml.ctx.run.file_full_path.has_value());
  // Empty values count as not given.
  Invocation empty({"-proj=demo", "-input=/x/a.xml", "-output=", "-format="});
  // "-output=" and "-format=" count as absent, so the warning is the one for an input given alone.
  EXPECT_EQ(empty.out.str(), only_input);
}

TEST(CommandLine, BadJobNumbersKeepTheJob) {
  Invocation empty({"-job="});
  // An empty value is not a whole number; the job stays at the default 1.
  EXPECT_EQ(empty.out.str(), "[ERROR] Job number is not a whole number in argument: -job=\n");
  EXPECT_EQ(empty.job(), 1);
  Invocation letters({"-job=two"});
  EXPECT_EQ(letters.out.str(), "[ERROR] Job number is not a whole number in argument: -job=two\n");
  Invocation no_job({"-job=2"}, false);
  // With no job content there is nothing to write into, so the request is marked job_refused
  // instead.
  EXPECT_EQ(no_job.out.str(), "[ERROR] Project has no job to set the job number in: -job=2\n");
  EXPECT_TRUE(no_job.request.job_refused);
}

// A "-job=" that gives no job of the job file ends a headless run before it
// connects, with status 1; with a window asked for, the opening goes on
// without the batch run.
TEST(CommandLine, JobNumberThatGivesNoJobEndsTheRun) {
  // Each bad argument is tried headless and with a window. Only the headless run ends: the call
  // returns true only then. Both runs set status 1, clear start_immediately, print the error as
  // their first line and print no job-changed warning. 99999999999 is out of range and counts as
  // not a whole number.
  const struct {
    const char* arg;
    const char* printed;
  } cases[] = {
      {"-job=2x", "[ERROR] Job number is not a whole number in argument: -job=2x\n"},
      {"-job=abc", "[ERROR] Job number is not a whole number in argument: -job=abc\n"},
      {"-job=", "[ERROR] Job number is not a whole number in argument: -job=\n"},
      {"-job=99999999999", "[ERROR] Job number is not a whole number in argument: -job=99999999999\n"},
      {"-job=3", "[ERROR] The job file holds no job number 3 (its where-condition has 2 entries): -job=3\n"},
      {"-job=0", "[ERROR] The job file holds no job number 0 (its where-condition has 2 entries): -job=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    for (const bool window : {false, true}) {
      std::ostringstream out;
      Context ctx(out);
      // The where-condition has 2 entries, so 1 and 2 are valid job numbers while 0 and 3 are
      // refused.
      ctx.project.job_content = to_block("job-number: 1 where-condition: [[] [id: 2]]");
      ctx.args = {"-proj=demo", c.arg, "-start"};
      if (!window) ctx.args.push_back("-noui");
      EXPECT_EQ(redefine_config_by_cmd_args(ctx), !window);
      EXPECT_EQ(ctx.exit_status, 1);
      EXPECT_FALSE(ctx.options.start_immediately);
      // rfind with position 0 only matches at the start, so this checks that the error is the
      // first text printed.
      EXPECT_EQ(out.str().rfind(c.printed, 0), 0u) << out.str();
      EXPECT_EQ(out.str().find("Job number from config was changes"), std::string::npos);
    }
  }
  // A job that the file holds.
  Invocation held({"-job=2"});
  // The constructor already applied the options to the default job content. Swapping in the
  // two-entry content and applying again checks "-job=2" against that content.
  held.ctx.project.job_content = to_block("job-number: 1 where-condition: [[] [id: 2]]");
  held.request = apply_command_line_options(held.ctx);
  EXPECT_FALSE(held.request.job_refused);
  EXPECT_EQ(held.job(), 2);
}

// The input path ends at the first ".xml" of the file's name, never inside a
// folder's.
TEST(CommandLine, InputPathIsCutInTheFileName) {
  // The cut happens at the first ".xml" of the last path part, in any letter case. Folders named
  // with ".xml" are left whole, and a backslash separates path parts too. For "a.xml.xml" the
  // first match gives "a.xml".
  const std::pair<const char*, const char*> cases[] = {
      {"-input=/d/orders.xml.d/today.xml", "/d/orders.xml.d/today.xml"},
      {"-input=/d/a.XML.old/b.xml.bak", "/d/a.XML.old/b.xml"},
      {"-input=C:\\in.xml\\a.xml", "C:\\in.xml\\a.xml"},
      {"-input=a.xml.xml", "a.xml"},
  };
  for (const auto& [arg, path] : cases) {
    Invocation run({arg});
    EXPECT_EQ(run.request.input, path) << arg;
  }
  // A folder's ".xml" does not count: a file name without one gives no input.
  EXPECT_FALSE(Invocation({"-input=/d/orders.xml.d/today.txt"}).request.input);
}

TEST(CommandLine, OutputPaths) {
  // Builds the request directly, without option parsing, and hands back whatever the call printed.
  auto path = [](const char* input, std::optional<std::string> output, const char* format, std::string* printed) {
    std::ostringstream out;
    Context ctx(out);
    ConversionRequest request;
    request.input = input;
    request.output = std::move(output);
    request.format = format;
    auto result = conversion_output_path(ctx, request);
    *printed = out.str();
    return result;
  };
  std::string printed;
  // With no output folder, the input's folder with its trailing separator is used, then "/", the
  // base name, and the format in lower case: "JSON" gives ".json".
  EXPECT_EQ(path("/data/in/Order-17.XML", std::nullopt, "JSON", &printed), "/data/in//Order-17.json");
  EXPECT_EQ(path("/x/a.xml", "/out/", "sql", &printed), "/out//a.sql");
  // The backslash is kept and "/" is still added after it.
  EXPECT_EQ(path("C:\\in\\a.xml", std::nullopt, "json", &printed), "C:\\in\\/a.json");
  // An input path with no folder part has no base name to extract; the result is empty and an
  // error is printed.
  EXPECT_EQ(path("a.xml", std::nullopt, "sql", &printed), std::nullopt);
  EXPECT_EQ(printed, "[ERROR] Can't extract base name from input XML file\n");
  // Only json and sql are known formats; "xml" gives no path.
  EXPECT_EQ(path("/x/a.xml", std::nullopt, "xml", &printed), std::nullopt);
  EXPECT_EQ(printed, "[ERROR] Unknow output format: xml\n");
}

TEST(CommandLine, NoArguments) {
  std::ostringstream out;
  Context ctx(out);
  // With no arguments only the usage hint is printed.
  redefine_config_by_cmd_args(ctx);
  EXPECT_EQ(out.str(),
            "No args passed. Use \"-proj=name -job=1\" for project name and config section numbers. \"-start\" for "
            "autostart parsing\n");
}

// A conversion that cannot be carried out is refused with status 1, and
// nothing is parsed or written: an input whose file name holds no ".xml",
// a file named ".xml" (its output would be a hidden file), a job number
// with no job file to hold it.
TEST(CommandLine, ConversionThatCannotBeCarriedOutEndsWithStatusOne) {
  // Each case is run headless through the whole step. "/d/.XML.bak" is cut to "/d/.XML", whose
  // base name is empty. "-job=7" fails because a fresh Context has no job content.
  const struct {
    std::vector<std::string> args;
    const char* printed;
  } cases[] = {
      {{"-input=/d/f.xml.d/data.txt", "-format=json", "-output=/tmp"},
       "[ERROR] Input is not an XML file (no \".xml\" in its name): /d/f.xml.d/data.txt\n"},
      // The last input counts.
      {{"-input=/d/a.xml", "-input=/d/b.txt", "-format=sql"},
       "[ERROR] Input is not an XML file (no \".xml\" in its name): /d/b.txt\n"},
      {{"-input=/d/.xml", "-format=json"}, "[ERROR] Can't extract base name from input XML file\n"},
      {{"-input=/d/.XML.bak", "-format=sql"}, "[ERROR] Can't extract base name from input XML file\n"},
      {{"-job=7", "-input=/d/a.xml", "-format=json"}, "[ERROR] Project has no job to set the job number in: -job=7\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Context ctx(out);
    // "-proj" comes first and "-noui" makes the run headless, so a refusal ends it.
    ctx.args = {"-proj=demo", "-noui"};
    ctx.args.insert(ctx.args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    EXPECT_TRUE(redefine_config_by_cmd_args(ctx));
    EXPECT_EQ(ctx.exit_status, 1);
    EXPECT_NE(out.str().find(c.printed), std::string::npos) << out.str();
    // "File do not exists" never appears, which shows that no file was looked up before the
    // refusal.
    EXPECT_EQ(out.str().find("File do not exists"), std::string::npos) << out.str();
  }
}

TEST(CommandLine, AFailedConversionEndsTheRunWithoutWindowWithItsStatus) {
  std::ostringstream out;
  Context ctx(out);
  // The input and format are both well formed; only the unknown format stops the conversion.
  ctx.args = {"-proj=demo", "-noui", "-input=/x/a.xml", "-format=xml"};
  EXPECT_TRUE(redefine_config_by_cmd_args(ctx));
  EXPECT_EQ(ctx.exit_status, 1);
  EXPECT_NE(out.str().find("[ERROR] Unknow output format: xml\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane
