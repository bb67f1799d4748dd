#include "host/process.h"

#include <pthread.h>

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

}  // namespace

int RunWithStack(int (*body)(int, char**), int argc, char** argv, unsigned long stack_bytes) {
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
