// The process facility on the fake desktop: the service's page may restart the program, which
// answers the page before the loop ends and the next process is started, but may not end it.
#include "shell/process_binding.h"

#include <gtest/gtest.h>

#include "support/app_harness.h"

namespace parvell::app {
namespace {

using nlohmann::json;
using test::fakes;

class ProcessBindingTest : public testing::Test {
 protected:
  void SetUp() override { test::reset_fakes(); }

  App& build() {
    auto b = Builder::create();
    if (!b) throw std::runtime_error(b.error());
    b->register_facility(make_process_facility());
    auto built = b->build(config);
    if (!built) throw std::runtime_error(built.error());
    return **built;
  }

  std::optional<Result<json>> call(App& app, const std::string& command, const json& args) {
    auto main = test::fake_window("main");
    if (!main) throw std::runtime_error("no window");
    return test::call(app, *main, config.webapp_url, command, args);
  }

  test::TempHome home;
  config::AppConfig config = test::build_config();
};

TEST_F(ProcessBindingTest, TheServicesPageMayRestartButNotEndTheProgram) {
  App& app = build();
  std::optional<Result<json>> refused;
  int code = test::run_app(app, [&] {
    refused = call(app, "plugin:process|exit", {{"code", 3}});
  });
  // The loop ended as the harness asked, not with the page's code.
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), "Command plugin:process|exit not allowed by ACL");
}

TEST_F(ProcessBindingTest, RestartAnswersThePageThenEndsTheLoopAndStartsTheNextProcess) {
  App& app = build();
  std::optional<Result<json>> answer;
  bool answered_before_the_next_process = false;
  int next_processes = 0;
  app.set_relauncher([&](const App::NextProcess&) {
    ++next_processes;
    answered_before_the_next_process = answer.has_value();
  });
  int code = test::run_app(
      app, [&] { answer = call(app, "plugin:process|restart", json::object()); },
      test::LoopEnd::WhenAppExits);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fakes().backend->stalled);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(next_processes, 1);
  EXPECT_TRUE(answered_before_the_next_process);
}

}  // namespace
}  // namespace parvell::app
