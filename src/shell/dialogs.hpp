// Native open and save dialogs.
// Thread: call only from a blocking-pool thread, never from the main thread: the dialog is shown
// on the main thread while the calling thread waits until the user closes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace wug::shell {

struct FileFilter {
  std::string name;                     // "Sounds"
  std::vector<std::string> extensions;  // without the dot; "*" stands for every file
};

struct DialogOptions {
  std::string title;
  std::vector<FileFilter> filters;  // in the order shown
  std::string default_name;         // save dialogs only; empty for none
  std::string parent_window;        // label of the calling window; empty for no parent
  std::string start_folder = {};    // save dialogs only; empty lets the dialog choose
};

// What a dialog hands back: a local path, or a location (URI) that is not a local file.
struct DialogPick {
  std::optional<std::filesystem::path> path;  // empty when the pick is not a local file
  std::string uri;                            // the location as the dialog gave it
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each returns nothing (or an empty list) when the user cancels.
  virtual Result<std::optional<DialogPick>> open_file(const DialogOptions& options) = 0;
  virtual Result<std::vector<DialogPick>> open_files(const DialogOptions& options) = 0;
  virtual Result<std::optional<DialogPick>> save_file(const DialogOptions& options) = 0;
};

}  // namespace wug::shell
