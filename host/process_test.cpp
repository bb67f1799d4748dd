#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

// What the last body saw.
std::size_t body_stack_left = 0;
pid_t body_thread = 0;

int RecordStack(int, char**) {
  body_stack_left = StackBytesLeft();
  body_thread = gettid();
  return 7;
}

TEST(RunWithStack, BodyRunsOnAThreadOfTheStackAskedFor) {
  constexpr unsigned long asked = 8ul << 20;
  EXPECT_EQ(RunWithStack(RecordStack, 0, nullptr, asked, 0), 7);
  EXPECT_NE(body_thread, gettid());
  // At least that much: the C library may hand out a larger stack it kept from a thread
  // that ended.
  EXPECT_GT(body_stack_left, asked - (64 << 10));
}

TEST(StackBytesLeft, OnTheMainThreadIsWhatItsStackLimitAllows) {
  ASSERT_EQ(getpid(), gettid()) << "the test must run on the main thread";
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  const std::size_t left = StackBytesLeft();
  EXPECT_GT(left, 0u);
  if (limit.rlim_cur != RLIM_INFINITY) {
    EXPECT_LT(left, limit.rlim_cur);
    // The arguments, the environment and the frames above take little of it.
    EXPECT_GT(left, limit.rlim_cur / 2);
  }
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs no address limit

// The kilobytes of address space the process holds now; 0 when unknown.
long AddressSpaceKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> value) return value;
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Lowers the soft address-space limit to what the process holds now and headroom_kb
// more, for the length of a scope.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(long headroom_kb) {
    getrlimit(RLIMIT_AS, &saved_);
    long now_kb = AddressSpaceKb();
    if (now_kb == 0) return;
    struct rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(now_kb + headroom_kb) << 10;
    set_ = tight.rlim_cur < saved_.rlim_cur && setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~AddressSpaceLimit() {
    if (set_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool set() const { return set_; }

 private:
  struct rlimit saved_ {};
  bool set_ = false;
};

TEST(RunWithStack, UnderAnAddressLimitTheStackHalvesUntilItFitsTwice) {
  constexpr unsigned long asked = 256ul << 20;
  body_thread = 0;
  {
    AddressSpaceLimit limit(100 << 10);  // 100 MiB: room for 32 MiB twice, not for 64
    if (!limit.set()) GTEST_SKIP() << "the address-space limit cannot be set here";
    EXPECT_EQ(RunWithStack(RecordStack, 0, nullptr, asked, 0), 7);
  }
  EXPECT_NE(body_thread, gettid());
  EXPECT_GT(body_stack_left, 16ul << 20);
}

#endif

std::atomic<pid_t> interrupted_thread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void NoteInterrupt(int) {
  interrupted_thread.store(gettid());
}

int InterruptTheProcess(int, char**) {
  body_thread = gettid();
  kill(getpid(), SIGINT);
  for (int i = 0; i < 2000 && interrupted_thread.load() == 0; ++i) usleep(1000);
  return 0;
}

// A Ctrl-C is sent to the process, not to a thread: the waiting thread must not take it,
// or a blocked write of body would never learn of it.
TEST(RunWithStack, ACtrlCGoesToTheThreadOfBody) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &action, &previous), 0);
  interrupted_thread = 0;
  RunWithStack(InterruptTheProcess, 0, nullptr, 1ul << 20, 0);
  sigaction(SIGINT, &previous, nullptr);
  EXPECT_NE(body_thread, gettid());
  EXPECT_EQ(interrupted_thread.load(), body_thread);
}

int DoNothing(int, char**) {
  return 0;
}

TEST(RunWithStack, ReservingDescriptorsLeavesOpenOnesAlone) {
  RaiseDescriptorLimit();
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1100) GTEST_SKIP() << "too few descriptors allowed";
  brix_test::TempDir dir;
  brix_test::WriteFile(dir / "kept", "kept");
  int file = open((dir / "kept").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  // A descriptor at a high number, the one the reserve reaches for.
  int high = fcntl(file, F_DUPFD_CLOEXEC, 1000);
  close(file);
  ASSERT_GE(high, 1000);
  struct stat before {};
  ASSERT_EQ(fstat(high, &before), 0);

  RunWithStack(DoNothing, 0, nullptr, 1ul << 20, high + 1);

  struct stat after {};
  ASSERT_EQ(fstat(high, &after), 0) << "the descriptor was closed";
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(after.st_ino, before.st_ino);
  close(high);
}

}  // namespace
