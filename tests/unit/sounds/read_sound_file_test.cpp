/*
 * Tests read_sound_file_bytes against real files in a temporary folder. It refuses relative paths
 * and unsupported names before touching the disk, follows links, and refuses anything that is not
 * a regular file. It then applies the project check and an optional read limit. On success it
 * records the resolved path in the SoundFiles list it is given. write_sound_file_blocking consults
 * that list, so a save to any path the read did not record is refused. The raw reader
 * read_file_bytes and the list's matching rules are tested last.
 */
#include "sounds/read_sound_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>

#include "sounds/file_reading.hpp"
#include "sounds/save_sound_file.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using testing::TemporaryFolder;
using testing::write_file;

constexpr const char* project_message = "The Wug Sound project is damaged or uses an unsupported version.";

// A failed lookup counts as not allowed, so a test cannot pass because contains itself failed.
bool allowed(const SoundFiles& files, const std::string& path) {
  const auto found = files.contains(path);
  return found.ok() && *found;
}

class ReadSoundFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(folder / "music"); }

  // Uses a fresh list each time and checks that the refusal recorded nothing.
  void expect_refused(const std::string& path, const std::string& message) {
    SoundFiles files;
    const auto bytes = read_sound_file_bytes(path, files);
    ASSERT_FALSE(bytes.ok()) << path;
    EXPECT_EQ(bytes.error(), message) << path;
    EXPECT_FALSE(allowed(files, path));
  }

  TemporaryFolder folder;
};

TEST_F(ReadSoundFile, RefusesRelativePathsAndUnsupportedNamesBeforeAnyFileAccess) {
  // Each file exists, so the refusal can only come from the name; '.wav' alone and 'notes.' have
  // no extension.
  for (const char* name : {".wav", "notes", "notes.", "clip.aiff", "take.wave"}) {
    write_file(folder / (std::string("music/") + name), "RIFF");
    expect_refused(folder / (std::string("music/") + name),
                   "Open an Wug Sound project or a supported audio file.");
  }
  expect_refused("", "The sound's path must be absolute.");
  expect_refused("music/song.wav", "The sound's path must be absolute.");
  // The extension is tested before the file is looked up.
  expect_refused(folder / "missing/clip.aiff", "Open an Wug Sound project or a supported audio file.");
  // Once the name passes, a system error is passed on as text with its OS code.
  expect_refused(folder / "music/absent.wav", "No such file or directory (os error 2)");
}

TEST_F(ReadSoundFile, ReadsAudioOfAnyContentAndRegistersTheCanonicalPath) {
  SoundFiles files;
  const struct {
    std::string name, bytes;
  } cases[] = {{"Song.WAV", testing::wav_bytes(10)},
               {"empty.mp3", ""},
               {"text.ogg", "not audio at all"},
               {"a.oga", "x"},
               {"a.opus", "x"},
               {"a.flac", "x"},
               {"a.m4a", "x"},
               {"a.aac", "x"},
               {"a.webm", std::string("\0\x01\x02", 3)}};
  for (const auto& c : cases) {
    write_file(folder / ("music/" + c.name), c.bytes);
    // Audio content is returned as read, whatever it holds. The read goes through a '.' component
    // while the check uses the plain path, so the recorded entry matches either form.
    const auto bytes = read_sound_file_bytes(folder.path() + "/music/./" + c.name, files);
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.bytes);
    EXPECT_TRUE(allowed(files, folder / ("music/" + c.name))) << c.name;
  }
}

TEST_F(ReadSoundFile, ChecksProjectsAndRegistersOnlyWhatPassed) {
  SoundFiles files;
  const std::string project = testing::one_layer_project(10, 2);
  write_file(folder / "music/take.WUGS", project);
  const auto read = read_sound_file_bytes(folder / "music/take.WUGS", files);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, project);
  EXPECT_TRUE(allowed(files, folder / "music/take.WUGS"));

  write_file(folder / "music/damaged.wugs", project.substr(0, project.size() - 1));
  // One byte short fails the project check, and nothing is recorded.
  expect_refused(folder / "music/damaged.wugs", project_message);

  // A .wugs link to a file with another name passes the name test but fails the check, which
  // sees the resolved name.
  write_file(folder / "music/real.wav", project);
  std::filesystem::create_symlink(folder / "music/real.wav", folder / "music/alias.wugs");
  expect_refused(folder / "music/alias.wugs", project_message);
}

TEST_F(ReadSoundFile, ReadsThroughLinksAndRegistersTheTarget) {
  std::filesystem::create_directory(folder / "data");
  write_file(folder / "data/take.ogg", "ogg bytes");
  // link.wav points at take.ogg; the read follows it and records the target, not the link.
  std::filesystem::create_symlink(folder / "data/take.ogg", folder / "music/link.wav");
  std::filesystem::create_directory_symlink(folder / "data", folder / "linked-folder");
  SoundFiles files;
  const auto read = read_sound_file_bytes(folder / "music/link.wav", files);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "ogg bytes");
  EXPECT_TRUE(allowed(files, folder / "data/take.ogg"));
  EXPECT_FALSE(allowed(files, folder / "music/link.wav"));
  // So a save to the link's own name is refused.
  const auto saved = write_sound_file_blocking(files, folder / "music/link.wav", testing::wav_bytes(4));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Choose the sound with Open or Save As before saving to it.");
  EXPECT_EQ(testing::read_file(folder / "data/take.ogg"), "ogg bytes");

  // The name test uses the path as given: a linked folder does not change it.
  ASSERT_TRUE(read_sound_file_bytes(folder / "linked-folder/take.ogg", files).ok());
}

TEST_F(ReadSoundFile, KeepsNonUtf8PathsAsRawBytes) {
  // Two bytes that are not valid UTF-8 in the name. The list must keep these exact bytes, so the
  // lossy-repaired name is not allowed.
  const std::string path = folder / "music/\xFF\xFEtake.wav";
  write_file(path, "bytes");
  SoundFiles files;
  const auto read = read_sound_file_bytes(path, files);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "bytes");
  EXPECT_TRUE(allowed(files, path));
  EXPECT_FALSE(allowed(files, folder / "music/\xEF\xBF\xBD\xEF\xBF\xBDtake.wav"));
}

TEST_F(ReadSoundFile, ProjectReadsStopOneByteAfter512MiB) {
  // Sparse files: the header, then a hole up to the wanted length.
  const std::size_t total = 536'870'912;
  // The header declares just enough frames for the data to end at 2^29 bytes.
  std::string header =
      R"({"layers":[{"frames":)" + std::to_string((total - 112) / 4) + R"(,"channelCount":1}]})";
  header.resize(100, ' ');
  const std::string start = testing::project_bytes(header, 0);
  ASSERT_EQ(start.size(), 112u);
  for (const std::size_t length : {total, total + 1}) {
    const std::string path = folder / ("music/big" + std::to_string(length) + ".wugs");
    write_file(path, start);
    // truncate extends the file with a hole, so the large lengths cost no written data.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
    SoundFiles files;
    const auto read = read_sound_file_bytes(path, files);
    if (length == total) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->size(), total);
      EXPECT_EQ(read->substr(0, 112), start);
      EXPECT_TRUE(allowed(files, path));
    } else {
      // The file one byte past 2^29 is refused with the project message, not a read error.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), project_message);
      EXPECT_FALSE(allowed(files, path));
    }
  }
}

TEST_F(ReadSoundFile, AThrowawayListLeavesTheApplicationListUnchanged) {
  write_file(folder / "music/take.wav", testing::wav_bytes(8));
  SoundFiles application;
  {
    // The only record leaves scope with the throwaway list, and the application list never learned
    // of the read, so saving through it is refused.
    SoundFiles throwaway;
    ASSERT_TRUE(read_sound_file_bytes(folder / "music/take.wav", throwaway).ok());
  }
  EXPECT_FALSE(allowed(application, folder / "music/take.wav"));
  const auto saved = write_sound_file_blocking(application, folder / "music/take.wav", testing::wav_bytes(4));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Choose the sound with Open or Save As before saving to it.");
}

TEST(ReadFileBytes, ReadsWholeFilesAndStopsAtTheLimit) {
  TemporaryFolder folder;
  std::string bytes;
  // 300,000 bytes, longer than the 100,001-byte cap used next.
  for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7);
  write_file(folder / "data", bytes);
  EXPECT_EQ(read_file_bytes(folder / "data").value(), bytes);
  // A cap returns the first cap bytes, and a cap of 0 returns an empty string without error.
  EXPECT_EQ(read_file_bytes(folder / "data", 100'001).value(), bytes.substr(0, 100'001));
  EXPECT_EQ(read_file_bytes(folder / "data", 0).value(), "");
  // A regular file whose length the system does not tell is read to its end all the same.
  const auto maps = read_file_bytes("/proc/self/maps");
  ASSERT_TRUE(maps.ok()) << maps.error();
  EXPECT_NE(maps->find("/"), std::string::npos);
  EXPECT_EQ(read_file_bytes(folder / "missing").error(), "No such file or directory (os error 2)");
}

// Names that promise a sound but are no regular file, or a file far longer than its reader takes.
// Each goes through the real read, on the page's road (audio unlimited) and on an agent's (64 MiB);
// none may block or read without bound, and only what was read is registered.
struct HostileFile {
  const char* label;
  // Makes the thing at `path`.
  void (*make)(const std::string& path);
  const char* page_message;  // nullptr: the page's road is not tried
  const char* agent_message;
};

[[maybe_unused]] void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.label; }

// Folders, devices, pipes and sockets all get this one text, with or without a limit.
constexpr const char* not_a_file = "The sound's path must name a file, not a folder, device, pipe or socket.";
constexpr const char* agent_limit = "Automation audio inputs are limited to 64 MiB.";

class HostileFiles : public ::testing::TestWithParam<HostileFile> {};

TEST_P(HostileFiles, AreRefusedAtOnceOnEveryRoad) {
  TemporaryFolder folder;
  const std::string path = folder / "take.wav";
  GetParam().make(path);
  // Runs each read on its own thread with a fresh list and a 20-second wait, so a blocking read
  // fails the test instead of hanging it. The result is either 'read N bytes' or the error, so one
  // string compare covers both outcomes.
  auto read_on_own_thread = [&](std::optional<ReadLimit> limit) {
    SoundFiles files;
    auto reading = std::async(std::launch::async, [&] { return read_sound_file_bytes(path, files, limit); });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a read that waits on a FIFO go, so that the failure shows instead of a hang.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "the read blocked";
    }
    auto bytes = reading.get();
    // The list must hold the path exactly when the read succeeded.
    EXPECT_EQ(allowed(files, path), bytes.ok());
    return bytes.ok() ? std::string("read ") + std::to_string(bytes->size()) + " bytes" : bytes.error();
  };
  if (GetParam().page_message) {
    EXPECT_EQ(read_on_own_thread(std::nullopt), GetParam().page_message);
  }
  // The agent's road caps the read at 67,108,864 bytes, 64 MiB, with its own message.
  EXPECT_EQ(read_on_own_thread(ReadLimit{67'108'864, agent_limit}), GetParam().agent_message);
}

// The sparse terabyte rows are tried only with a limit. A file of exactly 67,108,864 bytes is read
// in full on both roads, and one byte more is refused with a limit, so the limit is inclusive.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileFiles,
    ::testing::Values(
        HostileFile{"link_to_a_device",
                    [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
                    not_a_file, not_a_file},
        HostileFile{"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                    not_a_file, not_a_file},
        HostileFile{"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
                    not_a_file, not_a_file},
        HostileFile{"socket",
                    [](const std::string& path) {
                      // Binding a Unix socket leaves a socket file at the path after the
                      // descriptor is closed.
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un address{};
                      address.sun_family = AF_UNIX;
                      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                      ::close(fd);
                    },
                    not_a_file, not_a_file},
        // A terabyte (sparse): what a file that grew after its size was checked looks like to the
        // read. Read whole it would exhaust memory; the agent's road stops one byte past 64 MiB.
        HostileFile{"far_longer_than_the_limit",
                    [](const std::string& path) {
                      write_file(path, "RIFF");
                      // off_t{1} << 40 is 1 TiB, made sparse by truncate.
                      ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
                    },
                    nullptr, agent_limit},
        HostileFile{"one_byte_over_the_limit",
                    [](const std::string& path) {
                      write_file(path, "RIFF");
                      ASSERT_EQ(::truncate(path.c_str(), 67'108'865), 0);
                    },
                    nullptr, agent_limit},
        HostileFile{"exactly_the_limit",
                    [](const std::string& path) {
                      write_file(path, "RIFF");
                      ASSERT_EQ(::truncate(path.c_str(), 67'108'864), 0);
                    },
                    "read 67108864 bytes", "read 67108864 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

// Adding a path already present still succeeds. Matching ignores doubled separators, '.' and a
// trailing separator, but not case, '..' or a shorter name.
TEST(SoundFilesList, ComparesComponentByComponentAndOnlyGrows) {
  SoundFiles files;
  ASSERT_TRUE(allow_path(files, "/a/b.wav").ok());
  ASSERT_TRUE(allow_path(files, "/a/b.wav").ok());
  for (const char* same : {"/a/b.wav", "/a//b.wav", "/a/./b.wav", "/a/b.wav/"})
    EXPECT_TRUE(allowed(files, same));
  for (const char* other : {"/a/B.wav", "/a/c/../b.wav", "/a/b.wa"}) EXPECT_FALSE(allowed(files, other));
}

}  // namespace
}  // namespace wug::sounds
