// What the host-folder file systems of a run share, and the helpers they start to read
// directories ahead of their walks.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "host/folders/host_folder_fs.h"

namespace {

// Fetched entries the helpers may hold ahead of the walk.
constexpr std::size_t PrefetchWindowEntries = 64 * 1024;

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

}  // namespace

HostObjects::HostObjects(std::vector<std::string> roots, int threads)
    : volume_roots(std::move(roots)), scratch(new char[ScratchSize]), threads_(threads) {}

void HostObjects::ShareDescriptors() {
  long long left = DescriptorsLeft();
  left -= std::min(left / 4, MaxReservedDescriptors);
  const long long helpers = threads_ > 1 ? std::min(left / 2, MaxPrefetchDescriptors) : 0;
  helper_descriptors_ = static_cast<int>(helpers);
  walk_budget_ = static_cast<int>(std::max(left - helpers, MinWalkDescriptors));
}

Prefetcher* HostObjects::Prefetch() {
  if (prefetcher_ == nullptr && threads_ > 1) {
    if (walk_budget_ == 0) ShareDescriptors();
    int helpers = threads_ - 1;
    prefetcher_ = std::make_unique<Prefetcher>(helpers, PrefetchWindowEntries, helper_descriptors_);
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
