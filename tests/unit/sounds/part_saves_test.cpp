#include "sounds/part_saves.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sounds/checks.hpp"
#include "sounds_test_support.hpp"

namespace wug::sounds {
namespace {

using testing::open_files_in;
using testing::read_file;
using testing::temporary_files_in;
using testing::TemporaryFolder;
using testing::write_file;

using Headers = std::map<std::string, std::string>;

TEST(SavePartOf, ReadsThePartHeadersOrNoneForAWholeSave) {
  const struct {
    Headers headers;
    bool ok;
    bool parts;
    SavePart part;
  } cases[] = {
      {{}, true, false, {}},
      {{{"x-wug-offset", "0"}}, true, false, {}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "0"}}, true, true, {100, 0, "", false}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "40"}, {"x-wug-save", "s"}},
       true,
       true,
       {100, 40, "s", false}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "40"}, {"x-wug-save", "s"}, {"x-wug-abandon", "1"}},
       true,
       true,
       {100, 40, "s", true}},
      // A later part without its save, a first part that names one, an abandon without a save.
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "40"}}, false, false, {}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "0"}, {"x-wug-save", "s"}}, false, false, {}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "0"}, {"x-wug-abandon", "1"}}, false, false, {}},
      // Counts that are missing, empty, signed, zero for the size, or too long to fit.
      {{{"x-wug-file-size", "100"}}, false, false, {}},
      {{{"x-wug-file-size", ""}, {"x-wug-offset", "0"}}, false, false, {}},
      {{{"x-wug-file-size", "+100"}, {"x-wug-offset", "0"}}, false, false, {}},
      {{{"x-wug-file-size", "0"}, {"x-wug-offset", "0"}}, false, false, {}},
      {{{"x-wug-file-size", "100"}, {"x-wug-offset", "99999999999999999999"}}, false, false, {}},
  };
  for (const auto& c : cases) {
    const auto part = save_part_of(c.headers);
    ASSERT_EQ(part.ok(), c.ok) << (c.headers.empty() ? "none" : c.headers.begin()->second);
    if (!c.ok) {
      EXPECT_EQ(part.error(), "The sound to save is damaged.");
      continue;
    }
    ASSERT_EQ(part->has_value(), c.parts);
    if (!c.parts) continue;
    EXPECT_EQ((*part)->file_size, c.part.file_size);
    EXPECT_EQ((*part)->offset, c.part.offset);
    EXPECT_EQ((*part)->save, c.part.save);
    EXPECT_EQ((*part)->abandon, c.part.abandon);
  }
}

class PartSavesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(target, "old bytes");
    ASSERT_TRUE(allow_path(files, *check_save_path(target)).ok());
  }

  Result<PartAnswer> part(const std::string& save, std::uint64_t offset, std::string_view bytes,
                          std::uint64_t size = 0, const std::string& path = "") {
    const SavePart part{size ? size : file.size(), offset, save, false};
    return saves.write(files, path.empty() ? target : path, part, bytes);
  }

  static std::string id_of(const Result<PartAnswer>& answer) {
    EXPECT_TRUE(answer.ok()) << answer.error();
    const auto* id = answer ? std::get_if<std::string>(&*answer) : nullptr;
    EXPECT_TRUE(id != nullptr);
    return id ? *id : "";
  }

  TemporaryFolder folder;
  std::string target = folder / "take.wav";
  std::string file = testing::wav_bytes(1000, 'n');
  SoundFiles files;
  PartSaves saves;
};

TEST_F(PartSavesTest, WritesThePartsInOrderAndMovesTheFileIntoPlaceWithTheLast) {
  const std::string id = id_of(part("", 0, file.substr(0, 300)));
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id_of(part(id, 300, file.substr(300, 500))), id);
  // Until the last part the target keeps its bytes, and the temporary file holds the parts; it
  // has no name in the folder yet.
  // It is private until it is complete, and then takes the permissions of the file it replaces.
  ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
  EXPECT_EQ(read_file(target), "old bytes");
  EXPECT_EQ(testing::open_file_permissions_in(folder.path()), std::vector<unsigned>{0600});
  EXPECT_EQ(temporary_files_in(folder.path()), 0);
  const auto last = part(id, 800, file.substr(800));
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(std::get<OpenedSound>(*last), opened_sound_from_path(target));
  EXPECT_EQ(read_file(target), file);
  EXPECT_EQ(testing::permissions_of(target), 0664u);
  EXPECT_EQ(open_files_in(folder.path()), 0);
  EXPECT_EQ(temporary_files_in(folder.path()), 0);
  // The save is over: a further part belongs to nothing.
  EXPECT_EQ(part(id, 1044, "x").error(), "The save this part belongs to has ended.");

  // A first part that is the whole file completes at once.
  ASSERT_TRUE(std::holds_alternative<OpenedSound>(*part("", 0, testing::wav_bytes(3), 47)));
  EXPECT_EQ(read_file(target), testing::wav_bytes(3));
}

TEST_F(PartSavesTest, AFailedPartEndsTheSaveAndLeavesTheTargetAsItWas) {
  const struct {
    const char* name;
    std::uint64_t offset;  // where the second part claims to start (the first ends at 300)
    std::size_t length;
    std::uint64_t size;  // the file size it claims; 0 for the true one
    const char* message;
  } cases[] = {
      {"a gap", 301, 100, 0, "The sound to save is damaged."},
      {"an overlap", 299, 100, 0, "The sound to save is damaged."},
      {"past the end", 300, 800, 0, "The sound to save is damaged."},
      {"another size", 300, 100, 2000, "The sound to save is damaged."},
  };
  for (const auto& c : cases) {
    const std::string id = id_of(part("", 0, file.substr(0, 300)));
    const auto failed = part(id, c.offset, file.substr(0, c.length), c.size);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error(), c.message) << c.name;
    EXPECT_EQ(open_files_in(folder.path()), 0) << c.name;
    EXPECT_EQ(part(id, 300, file.substr(300)).error(), "The save this part belongs to has ended.") << c.name;
  }
  EXPECT_EQ(read_file(target), "old bytes");
}

TEST_F(PartSavesTest, OnlyTheFirstPartOpensASaveAndOnlyForItsOwnPath) {
  // The first part passes the checks of a whole save before any file is made.
  write_file(folder / "other.wav", "other");
  EXPECT_EQ(part("", 0, file.substr(0, 300), 0, folder / "other.wav").error(),
            "Choose the sound with Open or Save As before saving to it.");
  EXPECT_EQ(part("", 0, std::string(300, 'x')).error(), "The sound to save is damaged.");
  EXPECT_EQ(part("", 0, file, 10).error(), "The sound to save is damaged.");
  EXPECT_EQ(open_files_in(folder.path()), 0);

  // Another path cannot continue a save; the save stays for its own path.
  const std::string id = id_of(part("", 0, file.substr(0, 300)));
  ASSERT_TRUE(allow_path(files, *check_save_path(folder / "other.wav")).ok());
  EXPECT_EQ(part(id, 300, file.substr(300), 0, folder / "other.wav").error(),
            "The save this part belongs to has ended.");
  EXPECT_EQ(part("unknown", 300, file.substr(300)).error(), "The save this part belongs to has ended.");
  ASSERT_TRUE(part(id, 300, file.substr(300)).ok());
  EXPECT_EQ(read_file(target), file);
}

TEST_F(PartSavesTest, AnAbandonedSaveRemovesItsTemporaryFile) {
  const std::string id = id_of(part("", 0, file.substr(0, 300)));
  ASSERT_EQ(open_files_in(folder.path()), 1);
  const auto abandoned = saves.write(files, target, SavePart{file.size(), 0, id, true}, "");
  ASSERT_TRUE(abandoned.ok()) << abandoned.error();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*abandoned));
  EXPECT_EQ(open_files_in(folder.path()), 0);
  EXPECT_EQ(read_file(target), "old bytes");
  // A save still open when the program ends goes with it.
  {
    PartSaves ending;
    ASSERT_TRUE(ending.write(files, target, SavePart{file.size(), 0, "", false}, file.substr(0, 300)).ok());
    EXPECT_EQ(open_files_in(folder.path()), 1);
  }
  EXPECT_EQ(open_files_in(folder.path()), 0);
}

TEST_F(PartSavesTest, ASaveThatWaitsTooLongForItsNextPartIsAbandoned) {
  using namespace std::chrono_literals;
  constexpr auto limit = 1000ms;
  PartSaves idle(limit);
  const auto write = [&](const std::string& save, std::uint64_t offset, std::string_view bytes) {
    return idle.write(files, target, SavePart{file.size(), offset, save, false}, bytes);
  };
  // Parts that keep coming keep the save open well past the limit in all. They come ten times as
  // often as the limit, so a loaded machine that delays some of them does not end the save.
  const std::string kept = id_of(write("", 0, file.substr(0, 100)));  // the header whole
  for (std::uint64_t at = 100; at < file.size(); at += 40) {
    std::this_thread::sleep_for(limit / 10);
    ASSERT_TRUE(write(kept, at, file.substr(at, 40)).ok()) << at;
  }
  EXPECT_EQ(read_file(target), file);

  // A save that hears nothing more is ended on its own, with no further call, and its file goes.
  const std::string left = id_of(write("", 0, file.substr(0, 100)));
  ASSERT_EQ(open_files_in(folder.path()), 1);
  const auto start = PartSaves::Clock::now();
  while (open_files_in(folder.path()) > 0 && PartSaves::Clock::now() - start < 20 * limit)
    std::this_thread::sleep_for(20ms);
  EXPECT_GE(PartSaves::Clock::now() - start, limit - 100ms);
  EXPECT_EQ(open_files_in(folder.path()), 0);
  EXPECT_EQ(write(left, 100, "x").error(), "The save this part belongs to has ended.");
  EXPECT_EQ(read_file(target), file);
  EXPECT_EQ(temporary_files_in(folder.path()), 0);
}

TEST_F(PartSavesTest, AbandoningAllEndsEverySaveAndRemovesTheirFiles) {
  const std::string other = folder / "other.wav";
  write_file(other, "other bytes");
  ASSERT_TRUE(allow_path(files, *check_save_path(other)).ok());
  const std::string first = id_of(part("", 0, file.substr(0, 300)));
  const std::string second = id_of(part("", 0, file.substr(0, 500), 0, other));
  ASSERT_EQ(open_files_in(folder.path()), 2);

  saves.abandon_all();
  EXPECT_EQ(open_files_in(folder.path()), 0);
  EXPECT_EQ(temporary_files_in(folder.path()), 0);
  EXPECT_EQ(part(first, 300, file.substr(300)).error(), "The save this part belongs to has ended.");
  EXPECT_EQ(part(second, 500, file.substr(500), 0, other).error(),
            "The save this part belongs to has ended.");
  EXPECT_EQ(read_file(target), "old bytes");
  EXPECT_EQ(read_file(other), "other bytes");

  // Saves begun afterwards go on as before.
  const std::string next = id_of(part("", 0, file.substr(0, 300)));
  ASSERT_TRUE(part(next, 300, file.substr(300)).ok());
  EXPECT_EQ(read_file(target), file);
}

}  // namespace
}  // namespace wug::sounds
