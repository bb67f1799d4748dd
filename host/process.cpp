#include "host/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "host/dos.h"
#include "host/platform.h"

namespace {

struct Call {
  int (*body)(int, char**);
  int argc;
  char** argv;
  sigset_t signals;  // the signal mask of the caller, which the thread of body gets back
  int result;
};

void* RunCall(void* data) {
  auto* call = static_cast<Call*>(data);
  pthread_sigmask(SIG_SETMASK, &call->signals, nullptr);
  call->result = call->body(call->argc, call->argv);
  return nullptr;
}

// Grows the kernel's descriptor table to hold count descriptors. Growing it later, once a
// second thread shares it, waits for an RCU grace period each time it doubles (tens of
// milliseconds): a deep scan would pay that at 256, 512, 1024 ... open directories.
// F_DUPFD takes the lowest free number from the one asked for up, so a descriptor that is
// open there already stays as it is (and the table is as large as asked anyway).
void ReserveDescriptors(int count) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t highest =
      static_cast<rlim_t>(count) < limit.rlim_cur ? static_cast<rlim_t>(count) : limit.rlim_cur;
  if (highest < 2) return;
  int wanted = static_cast<int>(highest - 1);
  for (int source : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
    int fd = fcntl(source, F_DUPFD_CLOEXEC, wanted);
    if (fd >= 0) {
      close(fd);
      return;
    }
  }
}

// Whether the address space has room for a mapping of bytes more.
bool AddressSpaceHolds(unsigned long bytes) {
  void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

// The stack to ask for: the largest of stack_bytes, stack_bytes / 2, ... down to
// MinimumThreadStackBytes for which the address space holds twice as much, so that under
// an address-space limit the same again stays for the heap of the run.
unsigned long StackToAskFor(unsigned long stack_bytes) {
  unsigned long bytes = stack_bytes;
  while (bytes > MinimumThreadStackBytes && !AddressSpaceHolds(2 * bytes)) bytes /= 2;
  return bytes;
}

// Starts call on a thread of the largest stack that can be had of stack_bytes and its
// halves down to MinimumThreadStackBytes; false when none can.
bool StartThread(Call& call, unsigned long stack_bytes, pthread_t& thread) {
  for (unsigned long bytes = stack_bytes;; bytes /= 2) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                   pthread_create(&thread, &attributes, RunCall, &call) == 0;
    pthread_attr_destroy(&attributes);
    if (started) return true;
    if (bytes / 2 < MinimumThreadStackBytes) return false;
  }
}

// The lowest address of the calling thread's stack that it may use; 0 when unknown.
std::uintptr_t StackFloor() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

// What the main thread's stack may be taken to hold below here when its extent cannot be
// read (glibc reads it from /proc, which a chroot may lack): half of RLIMIT_STACK, since
// the arguments and the environment above it take at most a quarter, or half of the
// usual 8 MiB when there is no limit.
std::size_t StackGuess() {
  constexpr rlim_t usual = 8ul << 20;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    limit.rlim_cur = usual;
  return static_cast<std::size_t>(limit.rlim_cur / 2);
}

// The memory KeepMemoryReserve sets aside: below the size that malloc maps on its own, so
// that given back it stays in the heap for the allocations that follow.
constexpr std::size_t MemoryReserveBytes = 64 << 10;
std::atomic<char*> memory_reserve{nullptr};

void GiveBackReserve() {
  char* reserve = memory_reserve.exchange(nullptr);
  if (reserve == nullptr) throw std::bad_alloc();
  std::free(reserve);
}

// Where not even the reserve could be had at start, an exception could not be thrown
// either: the run ends at the first allocation that fails.
void EndAtOnce() {
  EndForWantOfMemory();
}

}  // namespace

void KeepMemoryReserve() {
  // malloc, not a new that does not throw: that one throws inside, which without memory
  // for the exception ends the process.
  auto* reserve = static_cast<char*>(std::malloc(MemoryReserveBytes));
  if (reserve == nullptr) {
    std::set_new_handler(EndAtOnce);
    return;
  }
  // Touched, so that the pages are the process's before memory runs short.
  std::memset(reserve, 0, MemoryReserveBytes);
  memory_reserve.store(reserve);
  std::set_new_handler(GiveBackReserve);
}

void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int RunWithStack(int (*body)(int, char**), int argc, char** argv, unsigned long stack_bytes,
                 int descriptors) {
  RaiseDescriptorLimit();
  ReserveDescriptors(descriptors);
  // One malloc arena, the main one, for the thread of body as for the rest: the calling
  // thread only waits, and a second arena would reserve 64 MiB of address space, which
  // under a tight limit cannot be had and leaves every allocation a mapping of its own.
  mallopt(M_ARENA_MAX, 1);
  Call call{body, argc, argv, {}, 0};
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &call.signals);
  pthread_t thread;
  bool started = StartThread(call, StackToAskFor(stack_bytes), thread);
  if (!started) {
    pthread_sigmask(SIG_SETMASK, &call.signals, nullptr);
    return body(argc, argv);  // no thread to be had: the stack we have
  }
  pthread_join(thread, nullptr);
  pthread_sigmask(SIG_SETMASK, &call.signals, nullptr);
  return call.result;
}

std::size_t StackBytesLeft() {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t floor = StackFloor();
  if (floor == 0) return StackGuess();
  return floor < here ? here - floor : 0;
}

std::size_t AddressSpaceLeft() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The largest mapping that can be had, found by halving the step: a probe reserves
  // address space only and touches no memory.
  constexpr std::size_t page = 4096;
  std::size_t found = 0;
  for (std::size_t step = static_cast<std::size_t>(limit.rlim_cur) & ~(page - 1); step >= page;
       step /= 2) {
    if (AddressSpaceHolds(found + step)) found += step;
  }
  return found;
}

void ReportOutOfMemory() {
  // A text of its own, not one made: no memory may be needed to say that there is none.
  static constexpr char line[] = "brix: out of memory\n";
  // A platform that could not be made is not tried again: the line goes out directly.
  Platform* platform = platform_detail::installed;
  if (platform != nullptr) {
    platform->WriteError(line, sizeof line - 1);
  } else {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
  }
}

void EndForWantOfMemory() {
  ReportOutOfMemory();
  _exit(RETURN_FAIL);
}
