// Signals the runtime takes over for as long as a runtime exists. A write past
// the file-size limit raises SIGXFSZ, whose default ends the process with no
// failure reported and a temporary file left behind; with the signal ignored
// the write fails with EFBIG and the file functions clean up as after any
// failed write. The previous disposition returns when the last runtime ends.
#pragma once

namespace qmrt {

void hold_process_signals();
void release_process_signals();

}  // namespace qmrt
