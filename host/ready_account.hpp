// The account of what was changed, kept ready for an end by a signal: the
// signal handler may not build text, so the text is built after every
// change of the journal and the handler only writes it out.
#pragma once

namespace host {

// From now on the account follows the journal. Call once, before the
// signal handlers can run.
void keep_account_ready();
// Async-signal-safe: writes the latest account to standard error.
// running_line_status: how the interpreter of the line still running ended
// (0: the line was carried out; -1: it did not end, or none was running).
void write_ready_account(int running_line_status = -1);
// The ordinary end tells the account itself: a late signal then adds none.
void drop_ready_account();

} // namespace host
