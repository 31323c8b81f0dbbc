#ifndef ADD_ENTRY_PROCESS_TABLE_LEASE_H_
#define ADD_ENTRY_PROCESS_TABLE_LEASE_H_

#include <string>

namespace add_entry {

// A read lease on the table, for the whole read: the kernel refuses one
// while any process has the table open for writing, and breaks it when one
// opens it for writing or truncates it. A change made that way then shows
// even where it leaves the table's size and times as they were (a store
// through a shared writable map does). Only the table's owner, or a process
// with CAP_LEASE, can take one; elsewhere the size, time and inode check is
// all there is.
//
// One lease at a time in the process. Its break arrives as SIGIO, whose
// handler gives the lease up at once, so that the writer waits no longer
// than that, and notes the break for leaseBroken().
enum class LeaseOutcome {
  kHeld,            // Every later open for writing or truncation shows.
  kOpenForWriting,  // Another program has the table open for writing.
  kNotAvailable,    // Not the owner, or a file system without leases.
};

// Takes the lease on `fd`, the table open for reading only.
LeaseOutcome takeTableLease(int fd);

// Whether the lease taken was broken since: a change to the table.
bool tableLeaseBroken();

// Gives the lease up, if one is held. Call before closing its descriptor.
void releaseTableLease();

// What both programs say of a table that another program had open for
// writing (kOpenForWriting), `table` naming it: "TABLE is open for writing
// by another program, so changes made through it may not be seen".
std::string openForWritingWarning(const std::string& table);

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_TABLE_LEASE_H_
