/*
 * Tests how the sound file dialogs are configured and how their answers become JSON results and
 * write permissions. ScriptedDialogs stands in for the platform's dialogs: it pops one scripted
 * answer per call and records the options shown. The commands are called with it and, when
 * choosing a save target, with a SoundFiles registry. The tests show that only a path that was
 * read, or chosen through a save dialog, becomes writable, and that picking alone grants nothing.
 * They also show that the save dialog's start folder comes only from files the registry knows.
 */
#include "sounds/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "sounds/commands.hpp"
#include "sounds/dialog_settings.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using shell::DialogOptions;
using shell::DialogPick;
using shell::FileFilter;

// Audio extensions in the exact order the filters must list them.
const std::vector<std::string> audio = {"wav", "mp3", "ogg", "oga", "opus", "flac", "m4a", "aac", "webm"};

// Compares name and extensions item by item, so the order of filters and of extensions both
// matter. A size mismatch fails at once.
bool same_filters(const std::vector<FileFilter>& got, const std::vector<FileFilter>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].name != want[i].name || got[i].extensions != want[i].extensions) return false;
  }
  return true;
}

// Open dialogs take only a parent window. Save dialogs also derive a default name from the last
// component of the suggestion, and they accept only the exact formats 'wav' and 'wugs'.
TEST(DialogSettings, TitlesFiltersInOrderAndDefaultNames) {
  const auto one = open_sound_dialog("main");
  EXPECT_EQ(one.title, "Open sound");
  EXPECT_TRUE(same_filters(one.filters, {{"Sounds", audio}, {"All files", {"*"}}}));
  EXPECT_EQ(one.default_name, "");
  EXPECT_EQ(one.parent_window, "main");

  std::vector<std::string> projects_and_audio = audio;
  // The multi-file filter puts 'wugs' ahead of the audio extensions.
  projects_and_audio.insert(projects_and_audio.begin(), "wugs");
  const auto several = open_sounds_dialog("main");
  EXPECT_EQ(several.title, "Open sounds");
  EXPECT_TRUE(same_filters(
      several.filters,
      {{"Projects and audio", projects_and_audio}, {"Audio files", audio}, {"All files", {"*"}}}));
  EXPECT_EQ(several.default_name, "");

  const auto wav = save_sound_dialog("music/Take 1.wav", "wav", "main");
  ASSERT_TRUE(wav.ok());
  EXPECT_EQ(wav->title, "Export WAV");
  EXPECT_TRUE(same_filters(wav->filters, {{"WAV sound", {"wav"}}}));
  EXPECT_EQ(wav->default_name, "Take 1.wav");
  EXPECT_EQ(wav->parent_window, "main");

  // A trailing slash is ignored when taking the name, and an empty parent window passes through
  // unchanged.
  const auto project = save_sound_dialog("/a/b/song.wugs/", "wugs", "");
  ASSERT_TRUE(project.ok());
  EXPECT_EQ(project->title, "Save As");
  EXPECT_TRUE(same_filters(project->filters, {{"Wug Sound project", {"wugs"}}}));
  EXPECT_EQ(project->default_name, "song.wugs");
  EXPECT_EQ(project->parent_window, "");

  // An empty suggestion, the root, a trailing '..' or a bare '.' gives no default name.
  for (const char* suggestion : {"", "/", "music/..", "."}) {
    EXPECT_EQ(save_sound_dialog(suggestion, "wav", "main")->default_name, "") << suggestion;
  }
  // Format matching is exact: a different case, surrounding blanks or another audio type is
  // refused.
  for (const char* format : {"mp3", "WAV", "", "wav ", "Wugs"}) {
    const auto refused = save_sound_dialog("take.wav", format, "main");
    ASSERT_FALSE(refused.ok()) << format;
    EXPECT_EQ(refused.error(), "Choose Wug Sound project or WAV.");
  }
}

// The platform's dialogs, answering from a script and recording what was shown.
class ScriptedDialogs : public shell::Dialogs {
 public:
  // Consumed front first, one entry per dialog call, so a test must queue an answer for every call
  // it makes.
  std::deque<std::vector<DialogPick>> answers;  // an empty answer is a cancel
  // Options of every dialog shown, of any kind, in call order.
  std::vector<DialogOptions> shown;

  Result<std::optional<DialogPick>> open_file(const DialogOptions& options) override {
    return single(options);
  }
  // Returns the whole scripted entry, so one entry can hold several picks.
  Result<std::vector<DialogPick>> open_files(const DialogOptions& options) override {
    shown.push_back(options);
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  Result<std::optional<DialogPick>> save_file(const DialogOptions& options) override {
    return single(options);
  }

 private:
  // Shared by the single-file open and save calls: an empty entry answers a cancel, and otherwise
  // only the first pick is returned.
  Result<std::optional<DialogPick>> single(const DialogOptions& options) {
    shown.push_back(options);
    auto answer = answers.front();
    answers.pop_front();
    if (answer.empty()) return std::optional<DialogPick>();
    return std::optional<DialogPick>(answer.front());
  }
};

// A local pick has a native path and a file URL. A remote pick has only a URL, which the commands
// refuse.
DialogPick local(const std::string& path) { return {std::filesystem::path(path), "file://" + path}; }
DialogPick remote() { return {std::nullopt, "sftp://host/x.wav"}; }

// Six answers serve six calls, three to the single-file picker and three to the multi-file one.
// Paths are kept as given, including '.' and an uppercase extension, and any extension is allowed.
// An invalid byte becomes the replacement character in both path and name. A cancel gives null or
// an empty list, and one remote pick fails the whole call.
TEST(PickSoundFiles, AnswerThePathsAsGivenOrNothing) {
  ScriptedDialogs dialogs;
  dialogs.answers = {
      {local("/m/./a.WAV")},        {}, {remote()}, {local("/m/x.txt"), local("/m/\xFFy.wav")}, {},
      {local("/m/a.wav"), remote()}};
  EXPECT_EQ(pick_sound_file_json_blocking(dialogs, "main").value(),
            R"({"nativePath":"/m/./a.WAV","name":"a.WAV"})");
  EXPECT_EQ(pick_sound_file_json_blocking(dialogs, "main").value(), "null");
  EXPECT_EQ(pick_sound_file_json_blocking(dialogs, "main").error(), "URL is not a valid path");
  EXPECT_EQ(pick_sound_files_json_blocking(dialogs, "main").value(),
            "[{\"nativePath\":\"/m/x.txt\",\"name\":\"x.txt\"},"
            "{\"nativePath\":\"/m/\xEF\xBF\xBDy.wav\",\"name\":\"\xEF\xBF\xBDy.wav\"}]");
  EXPECT_EQ(pick_sound_files_json_blocking(dialogs, "main").value(), "[]");
  EXPECT_EQ(pick_sound_files_json_blocking(dialogs, "main").error(), "URL is not a valid path");
  // shown[3] is the first multi-file call, which uses the plural title.
  ASSERT_EQ(dialogs.shown.size(), 6u);
  EXPECT_EQ(dialogs.shown[0].title, "Open sound");
  EXPECT_EQ(dialogs.shown[3].title, "Open sounds");
}

// Each test gets a temporary folder holding real/ and a directory link, linked/, that points at
// it, plus an empty registry and scripted dialogs.
class ChooseSoundFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "linked");
  }

  // Whether the registry would let this exact path be written.
  bool allowed(const std::string& path) { return files.contains(path).value(); }

  testing::TemporaryFolder folder;
  SoundFiles files;
  ScriptedDialogs dialogs;
};

// A pick made through the linked folder is registered and answered under its canonical path,
// real/take.WAV. The dialog's default name still comes from the suggestion.
TEST_F(ChooseSoundFile, RegistersTheCheckedTargetAndAnswersIt) {
  dialogs.answers = {{local(folder / "linked/take.WAV")}};
  const auto chosen = choose_sound_file_json_blocking(files, dialogs, "main", "music/Take 1.wav", "wav");
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  const std::string target = folder / "real/take.WAV";
  EXPECT_EQ(*chosen, serialize_opened_sound(opened_sound_from_path(target)));
  EXPECT_TRUE(allowed(target));
  EXPECT_EQ(dialogs.shown.at(0).default_name, "Take 1.wav");
  EXPECT_FALSE(std::filesystem::exists(target));  // nothing is written until the save

  // The chosen target can now be saved to without another dialog.
  EXPECT_TRUE(write_sound_file_json_blocking(files, target, testing::wav_bytes(2)).ok());

  // A chosen name that is a link is kept as it is.
  std::filesystem::create_symlink(folder / "real/take.WAV", folder / "real/alias.wugs");
  // Unlike a linked folder, a link as the last component is registered under its own name, not its
  // target's.
  dialogs.answers = {{local(folder / "real/alias.wugs")}};
  ASSERT_TRUE(choose_sound_file_json_blocking(files, dialogs, "main", "", "wugs").ok());
  EXPECT_TRUE(allowed(folder / "real/alias.wugs"));
  // The wugs format gets the Save As title.
  EXPECT_EQ(dialogs.shown.at(1).title, "Save As");
}

// The five answers are a cancel, two names with the wrong extension, a remote URL and a path in a
// folder that does not exist. Only the cancel succeeds, as null.
TEST_F(ChooseSoundFile, RegistersNothingOnCancelOrFailure) {
  dialogs.answers = {{},
                     {local(folder / "real/take.wugs")},
                     {local(folder / "real/take")},
                     {remote()},
                     {local(folder / "missing/take.wav")}};
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "wav").value(), "null");
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "wav").error(),
            "Choose a .wav filename.");
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wugs", "wugs").error(),
            "Choose a .wugs filename.");
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "wav").error(),
            "URL is not a valid path");
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "wav").error(),
            "No such file or directory (os error 2)");
  // A wrong format fails before any dialog is shown.
  EXPECT_EQ(choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "WAV").error(),
            "Choose Wug Sound project or WAV.");
  // The format check runs before any dialog, so the sixth call added nothing to shown.
  EXPECT_EQ(dialogs.shown.size(), 5u);
  for (const char* name : {"real/take.wugs", "real/take", "missing/take.wav"})
    EXPECT_FALSE(allowed(folder / name));
}

// The save dialog starts in the folder of the document's file, but only of a file the user opened
// or saved: any other path, however real, leaves the folder to the dialog.
TEST_F(ChooseSoundFile, StartsInTheFolderOfAFileTheUserOpenedOrSaved) {
  // The setup reads real/read.wav, reads gone/read.wav and then deletes its folder, and reads
  // other/link.wav, a link to real/read.wav. It leaves other/unknown.wav unread and chooses
  // other/saved.wugs without writing it.
  std::filesystem::create_directory(folder / "other");
  std::filesystem::create_directory(folder / "gone");
  for (const char* name : {"real/read.wav", "other/unknown.wav", "gone/read.wav"})
    testing::write_file(folder / name, testing::wav_bytes(1));
  std::filesystem::create_symlink(folder / "real/read.wav", folder / "other/link.wav");
  for (const char* name : {"real/read.wav", "gone/read.wav", "other/link.wav"})
    ASSERT_TRUE(read_sound_file_blocking(files, folder / name).ok()) << name;
  std::filesystem::remove_all(folder / "gone");
  dialogs.answers = {{local(folder / "other/saved.wugs")}};
  ASSERT_TRUE(choose_sound_file_json_blocking(files, dialogs, "main", "", "wugs").ok());

  // An expected folder of "" means the dialog picks its own start folder.
  const std::string real = folder / "real";
  const std::string other = folder / "other";
  struct Case {
    std::string document_path;
    std::string folder;
  } cases[] = {
      {folder / "real/read.wav", real},
      {folder / "linked/read.wav", real},  // read through a linked folder: the canonical one
      {folder / "real/./read.wav", real},
      {folder / "other/link.wav", other},    // a link read as its target starts beside the link
      {folder / "other/saved.wugs", other},  // chosen and not yet written
      {folder / "other/unknown.wav", ""},    // real, but never opened or chosen
      {folder / "real", ""},                 // a folder is not a document's file
      {folder / "gone/read.wav", ""},        // its folder is gone
      {"real/read.wav", ""},
      {"", ""},
  };
  // Relative and empty document paths never match a registered file.
  for (const auto& c : cases)
    EXPECT_EQ(save_dialog_folder(files, c.document_path), c.folder) << c.document_path;

  // The command hands the folder to the dialog and leaves the rest as it was.
  dialogs.answers = {{}, {}};
  // The dialog answers a cancel here; the test only inspects what was shown.
  ASSERT_TRUE(
      choose_sound_file_json_blocking(files, dialogs, "main", "read.wav", "wav", folder / "real/read.wav")
          .ok());
  ASSERT_TRUE(
      choose_sound_file_json_blocking(files, dialogs, "main", "x.wav", "wav", folder / "other/unknown.wav")
          .ok());
  ASSERT_EQ(dialogs.shown.size(), 3u);
  // A registered document gives its canonical folder, while the default name and title come from
  // the suggestion and format as usual.
  EXPECT_EQ(dialogs.shown[1].start_folder, real);
  EXPECT_EQ(dialogs.shown[1].default_name, "read.wav");
  EXPECT_EQ(dialogs.shown[1].title, "Export WAV");
  // An unregistered document, though it exists, leaves start_folder empty.
  EXPECT_EQ(dialogs.shown[2].start_folder, "");
}

// Picking only reports a path. Writing needs the path in the registry, and reading the file puts
// it there.
TEST_F(ChooseSoundFile, APickedFileIsNotWritableUntilItIsRead) {
  const std::string path = folder / "real/take.wav";
  testing::write_file(path, testing::wav_bytes(1));
  dialogs.answers = {{local(path)}};
  ASSERT_TRUE(pick_sound_file_json_blocking(dialogs, "main").ok());
  EXPECT_EQ(write_sound_file_json_blocking(files, path, testing::wav_bytes(2)).error(),
            "Choose the sound with Open or Save As before saving to it.");
  ASSERT_TRUE(read_sound_file_blocking(files, path).ok());
  // A successful write answers the same JSON as opening that path.
  EXPECT_EQ(write_sound_file_json_blocking(files, path, testing::wav_bytes(2)).value(),
            serialize_opened_sound(opened_sound_from_path(path)));
}

}  // namespace
}  // namespace wug::sounds
