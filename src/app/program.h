// The program on top of the shell: its start-up, its setup step, the window `main` and its
// tray, and its own page commands.
#pragma once

#include "shell/shell.h"

namespace parvell::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMainTray = "main";

// Process entry: prepares the standard streams, SIGPIPE and the main thread's name, then runs
// the program. Answers the exit status.
int process_main(int argc, char** argv);

// Brings the window `main` to the front: show, unminimize, focus, each failure ignored; nothing
// when there is no such window. Any thread: from other threads the three operations are queued
// to the main thread in order, and the caller does not wait.
// `activation_token`, when not empty, is the token of the launch that asked for it (see
// platform::Window::set_activation_token).
void show_main_window(App& app, std::string activation_token = {});

// The program's window-event listener: a close request saves the state of all windows, hides
// the window and keeps it. Main thread.
void on_window_event(App& app, platform::Window& window, platform::WindowEvent& event);

// The program's own page commands, by their bare names.
AppCommandList program_commands();

}  // namespace parvell::app
