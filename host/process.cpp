#include "host/process.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Call {
  int (*body)(int, char**);
  int argc;
  char** argv;
  int result;
};

void* RunCall(void* data) {
  auto* call = static_cast<Call*>(data);
  call->result = call->body(call->argc, call->argv);
  return nullptr;
}

// Grows the kernel's descriptor table to hold count descriptors. Growing it later, once a
// second thread shares it, waits for an RCU grace period each time it doubles (tens of
// milliseconds): a deep scan would pay that at 256, 512, 1024 ... open directories.
void ReserveDescriptors(int count) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t highest =
      static_cast<rlim_t>(count) < limit.rlim_cur ? static_cast<rlim_t>(count) : limit.rlim_cur;
  if (highest < 2) return;
  int fd = static_cast<int>(highest - 1);
  if (dup2(STDERR_FILENO, fd) == fd) close(fd);
}

}  // namespace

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
  Call call{body, argc, argv, 0};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, RunCall, &call) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return body(argc, argv);  // no thread to be had: the stack we have
  pthread_join(thread, nullptr);
  return call.result;
}
