// The service's own account on the log: a log that an administrator's run
// created is closed to every other account, so the install lets the account
// that the service runs as append to it.
#pragma once

// Adds an entry that lets the account (as typed to the install) read and
// append to the log, keeping the rest of the log's list and its protection.
// Nothing for LocalSystem, which the list lets in already. A failure is
// logged and leaves the installation standing.
void LetAccountAppendToLog(const char* account);
