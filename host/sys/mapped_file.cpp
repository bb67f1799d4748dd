#include "host/sys/mapped_file.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

// The copy in progress on this thread: the range it reads and where a fault inside that
// range returns to. Set only for the duration of one memcpy out of a mapping.
struct GuardedCopy {
  const unsigned char* first = nullptr;
  const unsigned char* end = nullptr;
  sigjmp_buf resume;
};

// volatile, and fenced around the copy: the compiler must neither drop the store before a
// memcpy that never reads it nor move the copy out from between the two stores.
thread_local GuardedCopy* volatile active_copy = nullptr;

struct sigaction previous_action {};

// A SIGBUS inside the range of this thread's copy ends the copy. Any other SIGBUS is not
// ours: the action that was there before is put back and the instruction runs again, so
// that the fault ends the process (or reaches its earlier handler) as it would have.
void OnBusError(int number, siginfo_t* info, void* context) {
  GuardedCopy* copy = active_copy;
  const auto* address = static_cast<const unsigned char*>(info->si_addr);
  if (copy != nullptr && address >= copy->first && address < copy->end) siglongjmp(copy->resume, 1);
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(number, info, context);
    return;
  }
  if ((previous_action.sa_flags & SA_SIGINFO) == 0 && previous_action.sa_handler != SIG_DFL &&
      previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(number);
    return;
  }
  // A fault cannot be ignored: once the default is back, a fault raises itself again when
  // the instruction runs again, and a signal that another process sent is raised anew.
  signal(SIGBUS, SIG_DFL);
  if (info->si_code <= 0) raise(number);
}

// Installs the handler once for the process; false when it cannot be installed, and then
// nothing is mapped.
bool InstallHandler() {
  static std::once_flag once;
  static std::atomic<bool> installed{false};
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: siglongjmp leaves the handler without restoring the signal mask, so
    // SIGBUS must not be blocked while it runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previous_action) == 0;
  });
  return installed;
}

}  // namespace

// ThreadSanitizer takes SIGBUS for itself, so that the guard of a copy never sees it: a
// build under it reads every image with pread instead.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRIX_NO_GUARDED_MAPPING 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BRIX_NO_GUARDED_MAPPING 1
#endif

std::unique_ptr<MappedFile> MappedFile::Map(int fd, std::uint64_t size, int& error) {
  error = 0;
#if defined(BRIX_NO_GUARDED_MAPPING)
  (void)fd;
  (void)size;
  return nullptr;
#endif
  if (size == 0 || size > SIZE_MAX) return nullptr;
  if (!InstallHandler()) {
    error = errno;
    return nullptr;
  }
  void* bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<MappedFile>(
      new MappedFile(static_cast<const unsigned char*>(bytes), size));
}

MappedFile::~MappedFile() {
  munmap(const_cast<unsigned char*>(bytes_), static_cast<std::size_t>(size_));
}

bool MappedFile::CopyOut(std::uint64_t offset, void* out, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (length == 0) return true;
  GuardedCopy copy;
  copy.first = bytes_ + offset;
  copy.end = copy.first + length;
  // The mask is not saved: the handler runs with SIGBUS unblocked (SA_NODEFER) and no
  // other signal is blocked on the way out of it.
  if (sigsetjmp(copy.resume, 0) != 0) {
    active_copy = nullptr;
    return false;
  }
  active_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(out, copy.first, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_copy = nullptr;
  LetGoOfPagesNowAndThen();
  return true;
}

void MappedFile::LetGoOfPagesNowAndThen() const {
  // Every page a copy touched stays mapped (the kernel maps its cached neighbours with it)
  // and counts in the process's resident size until the mapping ends; dropping the page
  // table entries now and then keeps that near the pages of the last copies. The pages stay
  // in the page cache: a later copy maps them again without reading the file.
  if (copies_.fetch_add(1, std::memory_order_relaxed) % CopiesBetweenLettingGo != 0) return;
  madvise(const_cast<unsigned char*>(bytes_), static_cast<std::size_t>(size_), MADV_DONTNEED);
}
