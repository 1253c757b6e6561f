#pragma once
// The application's event loop as the non-GUI code sees it.
namespace zelborfm {

// Handles the application's pending events (DoEvents). Waits at most
// maxWaitMs for one to arrive; a negative value means do not wait. Does
// nothing when no application object exists.
void DoEvents(int maxWaitMs = -1);

}  // namespace zelborfm
