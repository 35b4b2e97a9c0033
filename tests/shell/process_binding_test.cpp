// The process facility on the fake desktop: the service's page may restart the program, which
// answers the page before the loop ends and the next process is started, but may not end it.
#include "shell/process_binding.h"

#include <gtest/gtest.h>

#include "support/facility_test.h"

namespace parvell::shell {
namespace {

using nlohmann::json;
using test::fakes;

class ProcessBindingTest : public test::FacilityTest {
 protected:
  void SetUp() override { build(make_process_facility()); }
};

TEST_F(ProcessBindingTest, TheServicesPageMayRestartButNotEndTheProgram) {
  std::optional<Result<json>> refused;
  int code = test::run_app(*app, [&] { refused = *post("plugin:process|exit", {{"code", 3}}); });
  // The loop ended as the harness asked, not with the page's code.
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), "Command plugin:process|exit not allowed by ACL");
}

TEST_F(ProcessBindingTest, RestartAnswersThePageThenEndsTheLoopAndStartsTheNextProcess) {
  std::optional<Result<json>> answer;
  bool answered_before_the_next_process = false;
  int next_processes = 0;
  app->set_relauncher([&](const App::NextProcess&) {
    ++next_processes;
    answered_before_the_next_process = answer.has_value();
  });
  int code = test::run_app(
      *app, [&] { answer = *post("plugin:process|restart"); }, test::LoopEnd::WhenAppExits);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fakes().backend->stalled);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(next_processes, 1);
  EXPECT_TRUE(answered_before_the_next_process);
}

}  // namespace
}  // namespace parvell::shell
