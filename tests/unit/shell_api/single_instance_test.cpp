#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/texts.hpp"
#include "unit/support/scoped_env.hpp"
#include "unit/support/temporary_folder.hpp"

namespace wug::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using wug::testing::ScopedEnv;

// A private runtime folder (mode 0700) named by XDG_RUNTIME_DIR while it lives.
class RuntimeFolder {
 public:
  RuntimeFolder() : env_("XDG_RUNTIME_DIR", folder_.path()) {}
  const std::string& path() const { return folder_.path(); }

 private:
  wug::testing::TemporaryFolder folder_{"wug-runtime"};
  ScopedEnv env_;
};

const std::string identifier = "org.wugsound.test-" + std::to_string(::getpid());
const HandOver message{{"wugsound", "take.wav"}, "/home/u"};

// What an instance's listener has been handed.
class Received {
 public:
  InstanceListener::Callback callback() {
    return [this](HandOver handed) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(handed));
      arrived_.notify_all();
    };
  }
  // The listener acknowledges a hand-over before it acts on it, so the message may arrive a moment
  // after the later launch has returned.
  std::vector<HandOver> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HandOver> messages_;
};

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// ---- Which folder is trusted ----

struct FolderCase {
  const char* label;
  bool with_runtime_variable;
  // Prepares the folder the launch will look at (given its path); false skips the case.
  bool (*prepare)(const std::string& folder);
  bool trusted;
};

[[maybe_unused]] void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.label; }

class InstanceFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(InstanceFolder, IsTrustedOnlyWhenPrivateToThisUser) {
  const FolderCase& c = GetParam();
  std::optional<RuntimeFolder> runtime;
  std::optional<ScopedEnv> no_runtime;
  std::string folder;
  if (c.with_runtime_variable) {
    runtime.emplace();
    folder = runtime->path();
  } else {
    no_runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    folder = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  }
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(folder, ignored);  // a link, not what it points to
      fs::remove_all(folder, ignored);
      fs::remove_all(folder + "-target", ignored);
    }
  } cleanup{c.with_runtime_variable ? std::string() : folder};
  if (!c.prepare(folder)) GTEST_SKIP() << "needs root";

  Launch launch = settle_launch(identifier, message, 300ms);
  if (c.trusted) {
    EXPECT_EQ(launch.outcome, Launch::Outcome::instance) << launch.reason;
    ASSERT_TRUE(launch.seat);
    EXPECT_EQ(launch.seat->socket_path().parent_path(), folder);
  } else {
    EXPECT_EQ(launch.outcome, Launch::Outcome::separate);
    EXPECT_EQ(launch.reason, texts::instance_folder_not_private(folder));
    EXPECT_FALSE(launch.seat);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceFolder,
    ::testing::Values(
        FolderCase{"runtime_folder", true, [](const std::string&) { return true; }, true},
        FolderCase{"runtime_folder_open_to_all", true,
                   [](const std::string& folder) { return ::chmod(folder.c_str(), 0777) == 0; }, false},
        FolderCase{"runtime_folder_group_readable", true,
                   [](const std::string& folder) { return ::chmod(folder.c_str(), 0750) == 0; }, false},
        FolderCase{"tmp_folder_made_by_the_launch", false, [](const std::string&) { return true; }, true},
        FolderCase{"tmp_folder_made_by_this_user", false,
                   [](const std::string& folder) { return ::mkdir(folder.c_str(), 0700) == 0; }, true},
        // Another user made it first and listens there: nothing may be sent to it.
        FolderCase{"tmp_folder_open_to_all", false,
                   [](const std::string& folder) {
                     return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), 0777) == 0;
                   },
                   false},
        FolderCase{"tmp_folder_is_a_link", false,
                   [](const std::string& folder) {
                     return ::mkdir((folder + "-target").c_str(), 0700) == 0 &&
                            ::symlink((folder + "-target").c_str(), folder.c_str()) == 0;
                   },
                   false},
        FolderCase{"tmp_folder_of_another_user", false,
                   [](const std::string& folder) {
                     return ::getuid() == 0 && ::mkdir(folder.c_str(), 0700) == 0 &&
                            ::chown(folder.c_str(), 65534, 65534) == 0;
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.label); });

// A listener of another user in a folder that passed the check (only root can arrange one) gets
// nothing either.
TEST(SettleLaunch, HandsOverOnlyToAListenerOfThisUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root";
  RuntimeFolder runtime;
  const fs::path socket = runtime.path() + "/" + identifier + ".sock";
  const fs::path lock = runtime.path() + "/" + identifier + ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the lock, binds as root, then listens as another user.
    const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(lock_fd, LOCK_EX);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (::setuid(65534) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  Launch launch = settle_launch(identifier, message, 2s);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(launch.outcome, Launch::Outcome::separate);
  EXPECT_EQ(launch.reason, texts::foreign_instance);
}

// ---- Races ----

// A stopped instance takes nothing: the later launch waits its patience, then opens on its own
// without touching the instance's socket. When the instance goes on, it does not also act on the
// message that launch gave up on.
TEST(SettleLaunch, AStalledInstanceKeepsItsSocketAndTheLaterLaunchOpensOnItsOwn) {
  RuntimeFolder runtime;
  Launch first = settle_launch(identifier, message);
  ASSERT_EQ(first.outcome, Launch::Outcome::instance) << first.reason;
  const fs::path socket = first.seat->socket_path();
  const ino_t inode = inode_of(socket);

  // The seat is taken but nothing serves it yet: a stopped instance looks the same.
  const auto start = Clock::now();
  Launch later = settle_launch(identifier, HandOver{{"wugsound", "given-up.wav"}, "/"}, 300ms);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(later.outcome, Launch::Outcome::separate);
  EXPECT_EQ(later.reason, texts::no_answer);
  EXPECT_FALSE(later.seat);
  EXPECT_EQ(inode_of(socket), inode) << "the instance's socket is left as it was";

  Received received;
  {
    InstanceListener listener(std::move(first.seat), received.callback());
    Launch third = settle_launch(identifier, message);
    EXPECT_EQ(third.outcome, Launch::Outcome::handed_over) << third.reason;
    const auto messages = received.wait_for(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].args, message.args);
    EXPECT_EQ(messages[0].cwd, message.cwd);
  }
  EXPECT_FALSE(fs::exists(socket)) << "an instance removes its own socket when it ends";
  // The seat is free again.
  Launch next = settle_launch(identifier, message);
  EXPECT_EQ(next.outcome, Launch::Outcome::instance) << next.reason;
}

TEST(SettleLaunch, AnInstanceRemovesOnlyItsOwnSocket) {
  RuntimeFolder runtime;
  Launch launch = settle_launch(identifier, message);
  ASSERT_EQ(launch.outcome, Launch::Outcome::instance) << launch.reason;
  const fs::path socket = launch.seat->socket_path();
  // Something else now stands at the socket's name.
  ASSERT_TRUE(fs::remove(socket));
  {
    std::FILE* other = std::fopen(socket.c_str(), "w");
    std::fclose(other);
  }
  launch.seat.reset();
  EXPECT_TRUE(fs::exists(socket));
}

// Launches at the same instant: the lock lets exactly one become the instance, and every other
// hands over to it, even those that looked before it listened.
TEST(SettleLaunch, OfLaunchesAtTheSameInstantOneBecomesTheInstance) {
  RuntimeFolder runtime;
  constexpr int launches = 8;
  Received received;
  std::latch go(launches);
  std::vector<Launch::Outcome> outcomes(launches);
  std::optional<InstanceListener> listener;
  std::mutex listener_mutex;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < launches; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        Launch launch = settle_launch(identifier, HandOver{{"wugsound", std::to_string(i)}, "/"});
        outcomes[i] = launch.outcome;
        if (launch.seat) {
          std::lock_guard lock(listener_mutex);
          listener.emplace(std::move(launch.seat), received.callback());
        }
      });
    }
  }
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Launch::Outcome::instance), 1);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Launch::Outcome::handed_over), launches - 1);
  EXPECT_EQ(received.wait_for(launches - 1).size(), static_cast<std::size_t>(launches - 1));
}

// Launches of this user that connect and then stall do not hold up a real launch, which hands
// over well within its patience; the stalled ones are dropped after their time.
TEST(InstanceListener, AStalledLaunchDoesNotHoldUpARealOne) {
  RuntimeFolder runtime;
  Launch first = settle_launch(identifier, message);
  ASSERT_EQ(first.outcome, Launch::Outcome::instance) << first.reason;
  const fs::path socket = first.seat->socket_path();
  Received received;
  InstanceListener listener(std::move(first.seat), received.callback());
  std::vector<UniqueFd> stalled;
  for (const std::string& sent : {std::string(), encode_hand_over(message).substr(0, 6)}) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd.get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    stalled.push_back(std::move(fd));
  }
  const auto start = Clock::now();
  Launch later = settle_launch(identifier, message, hand_over_read_limit / 2);
  EXPECT_EQ(later.outcome, Launch::Outcome::handed_over) << later.reason;
  EXPECT_EQ(received.wait_for(1).size(), 1u);
  for (const auto& fd : stalled) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + 3 * hand_over_read_limit -
                                                                            Clock::now());
    pollfd entry{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, static_cast<int>(std::max(left, 0ms).count())), 1) << "still held";
    char byte = 0;
    EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "dropped without an answer";
  }
}

// A message over the limit is refused with its own sentence, and nothing of it is acted on; one
// at the limit is taken.
TEST(InstanceListener, RefusesAMessageOverTheLimitAndSaysSo) {
  RuntimeFolder runtime;
  Launch first = settle_launch(identifier, message);
  ASSERT_EQ(first.outcome, Launch::Outcome::instance) << first.reason;
  Received received;
  InstanceListener listener(std::move(first.seat), received.callback());
  // One name that brings the encoded message to `size` bytes.
  auto message_of_size = [](std::size_t size) {
    HandOver big{{"wugsound", ""}, "/"};
    big.args[1].assign(size - encode_hand_over(big).size(), 'n');
    return big;
  };
  const HandOver over = message_of_size(max_hand_over_bytes + 1);
  ASSERT_EQ(encode_hand_over(over).size(), max_hand_over_bytes + 1);
  Launch refused = settle_launch(identifier, over, 5s);
  EXPECT_EQ(refused.outcome, Launch::Outcome::refused);
  EXPECT_EQ(refused.reason, texts::hand_over_too_large);
  EXPECT_FALSE(refused.seat);
  const HandOver at_limit = message_of_size(max_hand_over_bytes);
  Launch taken = settle_launch(identifier, at_limit, 5s);
  EXPECT_EQ(taken.outcome, Launch::Outcome::handed_over) << taken.reason;
  const auto messages = received.wait_for(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, at_limit.args);
}

TEST(HandOverMessage, RoundTripsRawBytesAndRefusesDamage) {
  const HandOver raw{{"wugsound", "bad\xFF.wav", ""}, "/h\xFE"};
  const std::string bytes = encode_hand_over(raw);
  const auto decoded = decode_hand_over(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, raw.args);
  EXPECT_EQ(decoded->cwd, raw.cwd);
  EXPECT_FALSE(decode_hand_over(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(decode_hand_over(bytes + "x"));
}

}  // namespace
}  // namespace wug::shell
