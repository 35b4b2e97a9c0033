// Process and file-system services of the operating system, for the portable code: its own
// executable and arguments, random bytes, thread names, flushing a file system, files that live
// in memory, and running a program as the administrator. Each platform implements them
// (platform/linux/system_linux.cpp). Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/file.h"

namespace parvell::platform {

// The file of the running program, resolved now. After an update has exchanged the bundle it
// names the new place of the old file (or nothing when it was deleted), so a caller that needs
// the path the program started from reads it at start-up.
Result<std::filesystem::path> executable_path();

// A path by which the running program's own executable can be started again, whatever has
// become of its file since; for starting a helper mode of this very version.
std::string own_executable_reference();

// The arguments the process was started with, the program's name first.
std::vector<std::string> program_arguments();

// Fills `bytes` from the system's cryptographic random source.
Status fill_random(std::span<std::uint8_t> bytes);

// Has blocks of a megabyte or more given back to the system as soon as they are freed, on
// whichever thread they were allocated. The page's large messages are read on the runtime's
// workers; without this, the allocator keeps each worker's freed blocks for reuse, and the
// memory a flood of them took stays with the process after the page has gone (about 20 MB a
// worker, so the more cores, the more). Called once at start, before any thread is started.
void give_large_blocks_back();

// Names the calling thread as tools (ps, top, debuggers) show it; longer names are cut.
void set_thread_name(std::string_view name);

// Whether an interface other than the loopback one is up with an address: without one this
// machine has no network, whatever its resolver or its sockets say.
bool has_network_address();

// The interfaces that are up and their addresses, as one text that changes whenever one of them
// comes or goes; for telling a real change of the network from a monitor's repeated news.
std::string network_addresses();

// Writes everything of the file system that holds `path` to disk: a tree just unpacked,
// its files and directories alike, survives a power cut once this has returned.
Status flush_file_system(const std::filesystem::path& path);

// A file of this process that lives in memory only. Another process, started by this one,
// opens it by path(). Closed on destruction.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view name);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  Status write(std::span<const std::uint8_t> bytes);
  // The descriptor, for handing down to a child process; -1 when it could not be made.
  int fd() const { return fd_.get(); }
  // A path that names this file for as long as it is open.
  std::string path() const;

 private:
  OwnedFd fd_;
  int error_;
};

// How a program run as the administrator ended.
struct AdministratorRun {
  int status = -1;     // its exit status, or -1 when it was ended by a signal
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // what it wrote on both streams, at most 16 KiB
};

// Runs `program args...` as the administrator through `launcher` (which asks the user for
// approval), with `input` as its standard input, and waits until it ends. The launcher runs the
// program directly, never through a shell. Blocks on the user's answer: never on the main
// thread.
Result<AdministratorRun> run_as_administrator(const std::string& launcher,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args, int input);

}  // namespace parvell::platform
