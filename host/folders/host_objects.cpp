// What the host-folder file systems of a run share, and the helpers they start to read
// directories ahead of their walks.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "host/folders/host_folder_fs.h"
#include "host/process.h"

namespace {

// Fetched entries the helpers may hold ahead of the walk, at most and at least.
constexpr std::size_t PrefetchWindowEntries = 64 * 1024;
constexpr std::size_t SmallestWindowEntries = 4 * 1024;
// The memory an entry of the window takes with its name and its share of the listings,
// and a helper's stack with its guard and its thread's own, each with a margin: 9.4 MiB
// were measured for a full window.
constexpr std::size_t WindowBytesPerEntry = 192;
constexpr std::size_t BytesPerHelper = PrefetchHelperStackBytes + (768 << 10);
// What the walk holds beyond that once helpers read ahead of it: the parts of a large
// directory that a helper reads on through, and the listings the walk has passed and not
// yet given back.
constexpr std::size_t WalkBytesWithHelpers = 1 << 20;

// The descriptors the helpers may hold at once: one for each listing read ahead of the
// walk, which locks the directory with it, but never more than half of those left after
// the reserve.
constexpr long long MaxPrefetchDescriptors = 4096;
// What is kept back from the walks and the helpers for the files, lists, images and module
// that a run opens besides: a quarter of what the process may still open, at most this.
constexpr long long MaxReservedDescriptors = 16;
// The least budget of the walks: the directory walked and the one it opens below it.
constexpr long long MinWalkDescriptors = 2;

// The descriptors the process may still open: from its lowest free one up to its limit.
long long DescriptorsLeft() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  int lowest_free = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (lowest_free < 0) return 0;
  close(lowest_free);
  constexpr long long Most = 1LL << 30;
  const long long allowed =
      limit.rlim_cur < static_cast<rlim_t>(Most) ? static_cast<long long>(limit.rlim_cur) : Most;
  return std::max(allowed - lowest_free, 0LL);
}

struct PrefetchShape {
  int helpers;
  std::size_t window_entries;
};

// As many of helpers and as large a window as half of the address space left holds, so
// that the other half stays for the walk: under a tight limit the window shrinks first,
// then helpers go, down to none, which leaves the one-thread walk.
PrefetchShape ShapeForAddressSpace(int helpers) {
  const std::size_t room = AddressSpaceLeft() / 2;
  PrefetchShape shape{helpers, PrefetchWindowEntries};
  auto bytes = [&shape] {
    if (shape.helpers == 0) return std::size_t{0};
    return WalkBytesWithHelpers + shape.window_entries * WindowBytesPerEntry +
           static_cast<std::size_t>(shape.helpers) * BytesPerHelper;
  };
  while (shape.window_entries > SmallestWindowEntries && bytes() > room) shape.window_entries /= 2;
  while (shape.helpers > 0 && bytes() > room) --shape.helpers;
  return shape;
}

// The most helpers of window_entries that half of the address space left holds, up to most.
int MostHelpersForAddressSpace(int most, std::size_t window_entries) {
  const std::size_t room = AddressSpaceLeft() / 2;
  const std::size_t fixed = WalkBytesWithHelpers + window_entries * WindowBytesPerEntry;
  if (fixed >= room) return 0;
  return static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(most), (room - fixed) / BytesPerHelper));
}

}  // namespace

HostObjects::HostObjects(std::vector<std::string> roots, int threads, int most_threads)
    : volume_roots(std::move(roots)),
      scratch(new char[ScratchSize]),
      threads_(threads),
      most_threads_(std::max(threads, most_threads)) {}

void HostObjects::ShareDescriptors() {
  long long left = DescriptorsLeft();
  left -= std::min(left / 4, MaxReservedDescriptors);
  const long long helpers = threads_ > 1 ? std::min(left / 2, MaxPrefetchDescriptors) : 0;
  helper_descriptors_ = static_cast<int>(helpers);
  walk_budget_ = static_cast<int>(std::max(left - helpers, MinWalkDescriptors));
}

Prefetcher* HostObjects::Prefetch() {
  if (prefetcher_ == nullptr && threads_ > 1) {
    const PrefetchShape shape = ShapeForAddressSpace(threads_ - 1);
    if (shape.helpers == 0) {
      threads_ = 1;
      return nullptr;
    }
    if (walk_budget_ == 0) ShareDescriptors();
    HelperGrowth growth;
    growth.most = MostHelpersForAddressSpace(most_threads_ - 1, shape.window_entries);
    growth.cpus = AllowedCpus();
    prefetcher_ = std::make_unique<Prefetcher>(shape.helpers, shape.window_entries,
                                               helper_descriptors_, growth);
  }
  return prefetcher_.get();
}

HostObjects::~HostObjects() {
  FinishNow();
}

bool HostObjects::GiveBackDescriptors() {
  if (prefetcher_ == nullptr) return false;
  prefetcher_->GiveBackDescriptors(finished_);
  return true;
}

// Closing a descriptor and forgetting a listing cost the walk more than most of what it
// does for a directory, a system call and the shared lock: the helpers do them in batches,
// in the order they were asked for.
void HostObjects::Close(int fd) {
  if (prefetcher_ == nullptr) {
    close(fd);
    return;
  }
  Finish({nullptr, fd});
}

void HostObjects::FinishNow() {
  if (prefetcher_ != nullptr) prefetcher_->Finish(finished_);
}

void HostObjects::Forget(Prefetcher::Dir* dir) {
  Finish({dir, -1});
}

void HostObjects::Finish(Prefetcher::Finished finished) {
  finished_.push_back(finished);
  if (finished_.size() >= FinishBatch) prefetcher_->FinishLater(finished_);
}
