/*
 * Gives a test its surroundings and plays the page against a shell app: a temporary home set into
 * the process environment, the build's configuration, and page calls sent to a fake window. A call
 * is packed by page_message and pushed through the window by post, and its answer lands in a
 * shared slot that call reads at once. run_app queues the test's body before it starts the loop.
 */
#include "support/app_harness.h"

#include <cstdlib>
#include <stdexcept>

namespace parvell::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parvell-home-XXXXXX").string();
  // mkdtemp replaces the six X's in the buffer itself, so `pattern` holds the real directory name
  // only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  const std::pair<const char*, const char*> variables[] = {
      {"HOME", "home"},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_RUNTIME_DIR", "run"},
  };
  for (const auto& [name, directory] : variables) {
    const char* old = std::getenv(name);
    // A variable that was unset is kept as nullopt, not as an empty string, so the destructor can
    // unset it again.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    std::filesystem::create_directories(path_ / directory);
    std::filesystem::permissions(path_ / directory, std::filesystem::perms::owner_all);
    setenv(name, (path_ / directory).c_str(), 1);
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

config::AppConfig build_config() {
  auto config = config::build_app_config();
  if (!config) throw std::runtime_error("the build's configuration: " + config.error());
  return std::move(*config);
}

std::string page_message(const std::string& invoke_key, const std::string& page_url,
                         const std::string& command, const nlohmann::json& args,
                         const std::string& document) {
  nlohmann::json envelope = {{"key", invoke_key}, {"doc", document}, {"url", page_url}};
  nlohmann::json page_call = {{"cmd", command}, {"args", args}};
  // Unindented dump() escapes line breaks inside strings, so the one raw newline separates the
  // envelope from the call.
  return envelope.dump() + "\n" + page_call.dump();
}

ReplySlot post(const shell::App& app, FakeWindow& window, const std::string& page_url,
               const std::string& command, const nlohmann::json& args,
               const std::string& document) {
  // A command that answers later writes into a slot that outlives this call.
  auto reply = std::make_shared<std::optional<Result<nlohmann::json>>>();
  window.post_message(
      page_message(app.invoke_key(), page_url, command, args, document),
      [reply](Result<nlohmann::json> answer) { reply->emplace(std::move(answer)); });
  return reply;
}

std::optional<Result<nlohmann::json>> call(const shell::App& app, FakeWindow& window,
                                           const std::string& page_url, const std::string& command,
                                           const nlohmann::json& args,
                                           const std::string& document) {
  return *post(app, window, page_url, command, args, document);
}

int run_app(shell::App& app, const std::function<void()>& body, LoopEnd end) {
  app.dispatch([&app, &body, end] {
    body();
    if (end == LoopEnd::AfterBody) app.exit(0);
  });
  return app.run();
}

std::shared_ptr<FakeWindow> fake_window(std::string_view label) {
  return fakes().backend ? fakes().backend->fake_window(label) : nullptr;
}

}  // namespace parvell::test
