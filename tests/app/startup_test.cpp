#include "app/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "context/config.h"

namespace korvane {
namespace {

TEST(Startup, FoldersFromTheWorkingDirectory) {
  std::ostringstream out;
  Context ctx(out);
  get_system_env(ctx, "/srv/conv");
  EXPECT_EQ(out.str(), "This is Portable version\n");
  EXPECT_EQ(ctx.app_data_folder, "/srv/conv/");
  EXPECT_EQ(ctx.log_folder, "/srv/conv//logs");
}

TEST(Startup, ProjectNameFromFirstArgument) {
  EXPECT_EQ(project_name_from_argument("-proj=demo"), "demo");
  EXPECT_EQ(project_name_from_argument("-PROJ=demo"), "demo");
  EXPECT_EQ(project_name_from_argument("x-proj=demo"), std::nullopt);
  EXPECT_EQ(project_name_from_argument("-project=demo"), std::nullopt);
  EXPECT_EQ(project_name_from_argument("-proj=a=b"), "a");
  EXPECT_EQ(project_name_from_argument("-proj="), "");
  EXPECT_EQ(project_name_from_argument("-proj"), std::nullopt);
}

TEST(Startup, NoArgumentsOpensTheWindowWithoutProject) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {}, "/nonexistent/here"), 0);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("This is Portable version\n"
                       "You should specify name of project for opening like: -proj=<foo>\n"
                       "Project name not specified. Opening with Empty Windows\n",
                       0),
            0u)
      << text;
  EXPECT_TRUE(ctx.args.empty());
}

TEST(Startup, ProjArgumentOnlyCountsFirst) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {"-noui", "-proj=demo"}, "/nonexistent/here"), 0);
  EXPECT_NE(out.str().find("You should specify name of project"), std::string::npos);
  EXPECT_EQ(ctx.args, (std::vector<std::string>{"-noui", "-proj=demo"}));
  EXPECT_FALSE(ctx.project.project_name.has_value());
}

TEST(Startup, MissingProjectFolderEndsWithItsStatus) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {"-proj=missing"}, "/nonexistent/here"), kExitProjectNotOpened);
  EXPECT_NE(out.str().find("Opening project: missing\n"
                           "[ERROR] project folder do not exists: /nonexistent/here//projects/missing\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(ctx.project.project_name, "missing");
}

TEST(Settings, DefaultsWithAWarningBeforeAnyLoad) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_TRUE(setting_on(ctx, "ignore-namespaces"));
  EXPECT_EQ(out.str(), "[WARNING] Setting not found in config.txt, its default is used: ignore-namespaces\n");
  EXPECT_EQ(setting_text(ctx, "target-database"), "SQLite");
  EXPECT_FALSE(setting_on(ctx, "telegram-notifications"));

  ctx.config = Value::map();
  ctx.config->map_data().put("Target-Database", Value::string("NoSQL"));
  out.str("");
  EXPECT_EQ(setting_text(ctx, "target-database"), "NoSQL");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace korvane
