// The fixture of a facility's tests on the fake desktop: the application built with that one
// facility, and page calls made by the service's page in the window "main".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/app_harness.h"

namespace parvell::test {

class FacilityTest : public testing::Test {
 protected:
  // Builds the application with `facility` as its only facility; the fakes start afresh.
  shell::App& build(std::unique_ptr<shell::Facility> facility) {
    reset_fakes();
    auto builder = shell::Builder::create();
    if (!builder) throw std::runtime_error(builder.error());
    builder->register_facility(std::move(facility));
    auto built = builder->build(config);
    if (!built) throw std::runtime_error(built.error());
    owned_ = std::move(*built);
    app = owned_.get();
    return *app;
  }

  // Posts a call of the service's page in the window "main"; answers the slot of its reply.
  ReplySlot post(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                 const std::string& document = "doc-1") {
    auto main = fake_window("main");
    if (!main) throw std::runtime_error("no window");
    return test::post(*app, *main, config.webapp_url, command, args, document);
  }

  // The reply of such a call, which must come before the call returns ("no reply" otherwise).
  Result<nlohmann::json> call(const std::string& command,
                              const nlohmann::json& args = nlohmann::json::object(),
                              const std::string& document = "doc-1") {
    auto reply = *post(command, args, document);
    if (!reply) return make_error("no reply");
    return *reply;
  }

  TempHome home;
  config::AppConfig config = build_config();
  shell::App* app = nullptr;

 private:
  // Destroyed at the end of the case, before the fakes it used are reset by the next.
  std::unique_ptr<shell::App> owned_;
};

}  // namespace parvell::test
