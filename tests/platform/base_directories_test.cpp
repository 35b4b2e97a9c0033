// The per-user directories: their names and numbers, the XDG rules over a given environment,
// and the lookups of this process.
#include "platform/base_directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/path_ops.h"

namespace parvell::platform {
namespace {

// Names are matched with their exact case, and valid numbers run from 1 to 23, with 0 and 24
// tested as the nearest values outside.
TEST(BaseDirectories, NamesAndNumbers) {
  EXPECT_EQ(base_directory_from_name("AppData"), BaseDirectory::AppData);
  EXPECT_EQ(base_directory_from_name("appdata"), std::nullopt);
  EXPECT_EQ(base_directory_from_number(1), BaseDirectory::Audio);
  EXPECT_EQ(base_directory_from_number(14), BaseDirectory::AppData);
  EXPECT_EQ(base_directory_from_number(17), BaseDirectory::AppLog);
  EXPECT_EQ(base_directory_from_number(23), BaseDirectory::Template);
  EXPECT_EQ(base_directory_from_number(0), std::nullopt);
  EXPECT_EQ(base_directory_from_number(24), std::nullopt);
  // Takes each number to a directory, then to its name and back. If two directories shared a name,
  // at least one of them would fail to return to itself.
  for (long long n = 1; n <= 23; ++n) {
    auto directory = base_directory_from_number(n);
    ASSERT_TRUE(directory);
    EXPECT_EQ(base_directory_from_name(base_directory_name(*directory)), directory);
  }
}

// Builds an environment purely from its arguments, so the resolver can be tested without touching
// the variables of the process. The last argument is the text of a user directories file, not a
// path to one.
DirectoryEnvironment environment(std::map<std::string, std::string> vars, std::string home,
                                 std::string user_dirs = {}) {
  DirectoryEnvironment env;
  // The map is moved into the lambda, which therefore owns it and stays usable after this function
  // returns. A name that is not in the map reads as unset, which differs from a variable set to an
  // empty string.
  env.getenv = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.home = std::move(home);
  env.user_dirs = std::move(user_dirs);
  env.resource_dir = "/opt/parvell";
  return env;
}

// Runs one resolver over three environments: no variables set, absolute values, and relative
// values. An expected nullopt means that the lookup must fail instead of inventing a path.
TEST(BaseDirectories, ResolvesDirectoriesWithTheXdgRules) {
  const std::string id = "net.parvell.desktop";
  auto defaults = environment({}, "/home/u");
  // The trailing slash in "/d/" is deliberate input: joined with the identifier it must give
  // "/d/net.parvell.desktop", without a doubled slash.
  auto set = environment({{"XDG_DATA_HOME", "/d/"},
                          {"XDG_CONFIG_HOME", "/c"},
                          {"XDG_CACHE_HOME", "/k"},
                          {"XDG_STATE_HOME", "/s"},
                          {"XDG_RUNTIME_DIR", "/run/user/1"},
                          {"TMPDIR", "/var/tmp"}},
                         "/home/u");
  // Relative values are ignored, as the base directory rules say.
  auto relative = environment({{"XDG_DATA_HOME", "data"}, {"TMPDIR", "tmp"}}, "/home/u");
  struct Case {
    // Held by reference, so the environments must outlive the table of cases.
    const DirectoryEnvironment& env;
    BaseDirectory directory;
    std::optional<std::string> expected;
  };
  // With no variables and no user directories file, Desktop still falls back to a directory below
  // the home, while Download and Runtime have no fallback and fail.
  const Case cases[] = {
      {defaults, BaseDirectory::AppData, "/home/u/.local/share/" + id},
      {defaults, BaseDirectory::AppLocalData, "/home/u/.local/share/" + id},
      {defaults, BaseDirectory::AppConfig, "/home/u/.config/" + id},
      {defaults, BaseDirectory::AppCache, "/home/u/.cache/" + id},
      {defaults, BaseDirectory::AppLog, "/home/u/.local/state/" + id},
      {defaults, BaseDirectory::Home, "/home/u"},
      {defaults, BaseDirectory::Temp, "/tmp"},
      {defaults, BaseDirectory::Runtime, std::nullopt},
      {defaults, BaseDirectory::Desktop, "/home/u/Desktop"},
      {defaults, BaseDirectory::Download, std::nullopt},
      {defaults, BaseDirectory::Font, "/home/u/.local/share/fonts"},
      {defaults, BaseDirectory::Executable, "/home/u/.local/bin"},
      {defaults, BaseDirectory::Resource, "/opt/parvell"},
      {set, BaseDirectory::AppData, "/d/" + id},
      {set, BaseDirectory::Config, "/c"},
      {set, BaseDirectory::AppCache, "/k/" + id},
      {set, BaseDirectory::AppLog, "/s/" + id},
      {set, BaseDirectory::Runtime, "/run/user/1"},
      {set, BaseDirectory::Temp, "/var/tmp"},
      {relative, BaseDirectory::Data, "/home/u/.local/share"},
      {relative, BaseDirectory::Temp, "/tmp"},
  };
  for (const auto& c : cases) {
    auto path = resolve_base_directory(c.directory, id, c.env);
    SCOPED_TRACE(std::string(base_directory_name(c.directory)));
    // This has to be an assertion that stops the test, because the path is dereferenced below and
    // holds a value only on success.
    ASSERT_EQ(path.ok(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*path, *c.expected);
    }
  }

  // With an empty home, directories built below it fail, but Temp still resolves because "/tmp"
  // does not depend on the home.
  auto homeless = environment({}, "");
  EXPECT_FALSE(resolve_base_directory(BaseDirectory::AppData, id, homeless).ok());
  EXPECT_FALSE(resolve_base_directory(BaseDirectory::Home, id, homeless).ok());
  EXPECT_TRUE(resolve_base_directory(BaseDirectory::Temp, id, homeless).ok());
}

// Checks the parser on its own first, then the same text through the resolver, to show that an
// entry in the file takes precedence over the default below the home.
TEST(BaseDirectories, ReadsTheUserDirsFile) {
  // The documents line has leading blanks, trailing blanks and a carriage return, all of which
  // must be ignored. In the pictures line "$HOMEX" merely begins like "$HOME", so it must not be
  // expanded to "/home/u" followed by "X/p". The videos value "$HOME/" comes out as "/home/u",
  // with its final slash removed.
  const std::string file =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/downloads/\"\n"
      "  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"  \r\n"
      "XDG_MUSIC_DIR=\"Music\"\n"  // relative: not allowed by the file's rules
      "XDG_VIDEOS_DIR=\"$HOME/\"\n"
      "XDG_PICTURES_DIR=\"$HOMEX/p\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Later\"\n";
  EXPECT_EQ(user_dir_entry(file, "DESKTOP", "/home/u"), "/home/u/Schreibtisch");
  EXPECT_EQ(user_dir_entry(file, "DOWNLOAD", "/home/u"), "/home/u/Later");  // the last line wins
  EXPECT_EQ(user_dir_entry(file, "DOCUMENTS", "/home/u"), "/home/u/Dokumente");
  EXPECT_EQ(user_dir_entry(file, "MUSIC", "/home/u"), std::nullopt);
  EXPECT_EQ(user_dir_entry(file, "VIDEOS", "/home/u"), "/home/u");
  EXPECT_EQ(user_dir_entry(file, "PICTURES", "/home/u"), std::nullopt);
  EXPECT_EQ(user_dir_entry(file, "TEMPLATES", "/home/u"), std::nullopt);

  auto env = environment({}, "/home/u", file);
  EXPECT_EQ(*resolve_base_directory(BaseDirectory::Desktop, "id", env), "/home/u/Schreibtisch");
  EXPECT_EQ(*resolve_base_directory(BaseDirectory::Document, "id", env), "/home/u/Dokumente");
  // A relative music entry makes the lookup fail; no directory below the home is put in its place.
  EXPECT_FALSE(resolve_base_directory(BaseDirectory::Audio, "id", env).ok());
}

// Sets an environment variable for one scope (nullptr: unset) and puts the old value back.
class EnvScope {
 public:
  // Copies the old value before changing the variable, since setenv may invalidate what getenv
  // returned. The name is kept as a bare pointer and must outlive the scope.
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Tells a variable that was unset, held as an empty optional, from one set to an empty string,
  // so each is restored as it was.
  std::optional<std::string> old_;
};

// The one resolver of the process's own directories: the log, the window state, the website
// data and the single-instance socket all come from here.
TEST(ProcessDirectories, HomeAndStateDirectoryFromTheEnvironment) {
  struct Case {
    const char* home;
    const char* state;
    const char* expected;  // nullptr: below the user database's home directory
  };
  // An empty or relative XDG_STATE_HOME counts as unset: with HOME at "/home/u", both "" and
  // "relative/state" lead to "/home/u/.local/state/id". The trailing slash of "/home/u/" does not
  // show up in the result.
  const Case cases[] = {
      {"/home/u", "/x/state", "/x/state/id"},
      {"/home/u", nullptr, "/home/u/.local/state/id"},
      {"/home/u", "", "/home/u/.local/state/id"},
      {"/home/u", "relative/state", "/home/u/.local/state/id"},
      {"/home/u/", nullptr, "/home/u/.local/state/id"},
      // A relative or missing HOME is passed over for the user database's home directory, so
      // the files never land below the working directory.
      {"relative/home", nullptr, nullptr},
      {"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " + (c.state ? c.state : "(unset)"));
    // Both variables must be in place before the process environment is read below. The scopes end
    // with each round of the loop, so no case sees the values of the one before.
    EnvScope home("HOME", c.home);
    EnvScope state("XDG_STATE_HOME", c.state);
    auto directory = app_state_directory("id", process_directory_environment());
    ASSERT_TRUE(directory.ok()) << directory.error();
    if (c.expected != nullptr) {
      EXPECT_EQ(*directory, c.expected);
    } else {
      // The home directory in the user database differs between machines, so the exact path cannot
      // be written down here. The checks are for an absolute path with the fixed ending, which
      // holds because XDG_STATE_HOME is unset in these cases.
      EXPECT_TRUE(paths::is_absolute(*directory)) << *directory;
      EXPECT_TRUE(directory->ends_with("/.local/state/id")) << *directory;
      // Called while the scopes are still alive, so it sees the same unusable HOME and must also
      // come back with an absolute path.
      EXPECT_EQ(home_directory().front(), '/');
    }
  }
}

}  // namespace
}  // namespace parvell::platform
