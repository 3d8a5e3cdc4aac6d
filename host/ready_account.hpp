// The account of what was changed, kept ready for an end by a signal: the
// signal handler may not build text, so the text is built after every
// change of the journal and the handler only writes it out.
#pragma once

namespace host {

// From now on the account follows the journal. Call once, before the
// signal handlers can run.
void keep_account_ready();
// Async-signal-safe: writes the latest account to standard error.
void write_ready_account();
// The ordinary end tells the account itself: a late signal then adds none.
void drop_ready_account();

} // namespace host
