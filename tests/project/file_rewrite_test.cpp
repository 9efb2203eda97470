// Files rewritten whole under a file-size limit: the write fails part way,
// and the old file must stay as it was, with no new file left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "base/file_output.h"
#include "notation/notation.h"
#include "project/project_files.h"
#include "project/rule_writers.h"
#include "project/tags_matching.h"
#include "project_fixture.h"
#include "xml/ignore_list.h"

namespace korvane::testing {
namespace {

constexpr rlim_t kFileSizeLimit = 64 << 10;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A text of about `bytes` bytes that reads as a block of pairs.
std::string pairs_text(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "key-" + std::to_string(i) + ": \"value number " + std::to_string(i) + "\"\n";
  return text;
}

class FileRewriteTest : public DataFolderTest {
 protected:
  // Runs `rewrite` in a child process whose files may not grow past the
  // limit; gives what it printed (and the message of a failure it threw).
  std::string under_file_size_limit(const std::function<void()>& rewrite) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kFileSizeLimit, kFileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      try {
        rewrite();
      } catch (const std::exception& e) {
        out << "thrown: " << e.what() << "\n";
      }
      const std::string text = out.str();
      (void)!::write(pipe_ends[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end by itself";
    return printed;
  }
};

TEST_F(FileRewriteTest, AFailedRewriteLeavesEveryKindOfFileWholeAndNoNewFile) {
  make_project("demo", "#[big: #[main: #[x: none]]]");
  ctx.project.project_name = "demo";
  ctx.project.alias_section_name = "big";
  ctx.doc.section_name = "big";
  const fs::path project = project_path();
  const std::string big = pairs_text(200 << 10);
  Series many_chains;
  for (int i = 0; i < 20000; ++i) many_chains.push_back(Value::block({Value::string("chain"), Value::string(std::to_string(i))}));

  struct Case {
    const char* name;
    fs::path file;
    std::function<void()> rewrite;
    const char* said;  // what the failure prints
  };
  const std::vector<Case> cases = {
      {"config", project / "config.txt",
       [&] { write_owner_only_file((project / "config.txt").string(), big); }, "thrown: Can't write file: "},
      {"job", project / "job.txt", [&] { save((project / "job.txt").string(), to_block(big)); },
       "thrown: Can't write file: "},
      {"data templates", project / "templates" / "data-templates.vel",
       [&] { write((project / "templates" / "data-templates.vel").string(), to_map(to_block(big))); },
       "thrown: Can't write file: "},
      // The opening adds a section to every rule file: the first, a large
      // one, cannot take it.
      {"rule file", rule_path("complex-extract-rules.vel"),
       [&] { add_section_to_all_rules_that_exists_in_data_templates(ctx); }, "thrown: Can't write file: "},
      {"tags matching rules", rule_path("tags-matching-rules.vel"),
       [&] {
         ctx.project.tags_matching_rules = to_map(to_block("big: #[" + big + "]"));
         save_tags_matching_rules(ctx);
       },
       "thrown: Can't write file: "},
      {"ignore list", project / "ignores" / "big.txt",
       [&] { save_changed_ignores_files(ctx, Value::block(many_chains)); }, "[ERROR] Can't write file: "},
      {"unknown chains log", root / "logs" / "demo_unknown_tags.txt",
       [&] {
         ctx.options.log_unknown_tags = true;
         for (int i = 0; i < 10000; ++i) ctx.doc.unknown_tag_list.push_back("[a b c " + std::to_string(i) + "]");
         write_unknown_chains_log(ctx);
       },
       "[ERROR] Can't write file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old file: large (files may be larger than the limit; only new
    // content is held to it) for the rule file, small for the others.
    const std::string old = c.file.filename() == "complex-extract-rules.vel" ? "big: [" + big + "]\n" : "old: \"content\"\n";
    write_file(c.file, old);
    const std::set<std::string> before = names_in(c.file.parent_path());
    const std::string printed = under_file_size_limit(c.rewrite);
    EXPECT_EQ(read_file(c.file), old);
    EXPECT_EQ(names_in(c.file.parent_path()), before);
    EXPECT_NE(printed.find(c.said), std::string::npos) << printed;
    EXPECT_NE(printed.find("(File too large)"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("[ERROR]"), printed.rfind("[ERROR]")) << "one [ERROR] line at most:\n" << printed;
  }
}

TEST_F(FileRewriteTest, RewrittenFilesKeepTheirModeAndTheConfigIsOwnerOnly) {
  const fs::path config = root / "config.txt";
  const fs::path other = root / "other.vel";
  write_file(config, "old: 1\n");
  write_file(other, "old: 1\n");
  ::chmod(config.c_str(), 0644);
  ::chmod(other.c_str(), 0640);
  write_owner_only_file(config.string(), "new: 2\n");
  write_text_file(other.string(), "new: 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(other), "new: 2\n");

  // A link is followed: the file it names is replaced, the link stays.
  const fs::path link = root / "link.vel";
  fs::create_symlink(other, link);
  write_text_file(link.string(), "through the link\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(other), "through the link\n");
  EXPECT_EQ(names_in(root), (std::set<std::string>{"config.txt", "link.vel", "other.vel"}));
}

TEST(FileOutput, UnreadablePathsSayWhy) {
  const fs::path folder = fs::temp_directory_path();
  EXPECT_EQ(unreadable_file_reason(folder.string()), "is a folder");
  EXPECT_EQ(unreadable_file_reason((folder / "korvane-surely-missing").string()), std::nullopt);
  const fs::path loop = folder / ("korvane-loop-" + std::to_string(::getpid()));
  fs::create_symlink(loop, loop);
  EXPECT_EQ(unreadable_file_reason(loop.string()), "Too many levels of symbolic links");
  fs::remove(loop);
}

// A buffer that keeps what it was given and what it held at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

TEST(FileOutput, EachLineIsFlushedAsItEnds) {
  FlushRecorder target;
  LineFlushingBuffer lines(&target);
  std::ostream out(&lines);
  out << "first " << 1 << "\n" << "second";
  out.put(' ');
  out << "line\n";
  out << "two\nin one\n";
  EXPECT_EQ(target.flushed, (std::vector<std::string>{"first 1\n", "first 1\nsecond line\n",
                                                      "first 1\nsecond line\ntwo\nin one\n"}));
}

}  // namespace
}  // namespace korvane::testing
