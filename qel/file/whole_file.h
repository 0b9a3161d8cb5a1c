// Whole-file reading, writing and copying for the file service: each call
// opens its file, moves the content in blocks through the runtime's file
// functions and closes the file again.
#pragma once

#include "host/runtime/script.h"

namespace qel::file {

// of_fileread(string as_filename, ref blob ablb_data) -> long
void read_blob(qmrt::Script& s);
// of_fileread(string as_filename, ref string as_text[]) -> long
void read_texts(qmrt::Script& s);
// of_filewrite(string as_filename, string as_text, boolean ab_append) -> integer
void write_text(qmrt::Script& s);
// of_filewrite(string as_filename, blob ablb_data, boolean ab_append) -> integer
void write_blob(qmrt::Script& s);
// of_filecopy(string as_sourcefile, string as_targetfile, boolean ab_append) -> integer
void copy(qmrt::Script& s);

}  // namespace qel::file
