/*
 * Takes and gives up a file lease through fcntl, sharing two atomics with a SIGIO handler. Taking
 * a lease clears the broken flag and stores the descriptor; a break or a release swaps the
 * descriptor for -1.
 */
#include "process/table_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include <atomic>

namespace add_entry {

namespace {

// The descriptor that holds the lease, or -1; read by the signal handler.
std::atomic<int> leaseFd{-1};
std::atomic<bool> leaseBroken{false};

void onLeaseBreak(int) {
  const int saved = errno;
  // Of this handler and releaseTableLease, only one gets the descriptor, so a SIGIO after a
  // release marks no break.
  const int fd = leaseFd.exchange(-1);
  if (fd >= 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    leaseBroken = true;
  }
  errno = saved;
}

}  // namespace

LeaseOutcome takeTableLease(int fd) {
  // The handler is in place before the lease can break.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onLeaseBreak;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGIO, &action, nullptr) != 0) {
    return LeaseOutcome::kNotAvailable;
  }
  leaseBroken = false;
  // Stored before the lease is granted: a break straight after the grant would otherwise find -1
  // and go unnoted.
  leaseFd = fd;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return LeaseOutcome::kHeld;
  const int reason = errno;
  leaseFd = -1;
  return reason == EAGAIN ? LeaseOutcome::kOpenForWriting
                          : LeaseOutcome::kNotAvailable;
}

bool tableLeaseBroken() { return leaseBroken; }

void releaseTableLease() {
  const int fd = leaseFd.exchange(-1);
  if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
}

std::string openForWritingWarning(const std::string& table) {
  return table +
         " is open for writing by another program, so changes made through "
         "it may not be seen";
}

}  // namespace add_entry
