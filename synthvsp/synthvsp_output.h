// synthvsp's two output files, the gather and the table, written under fresh
// temporary names beside their final names and renamed together only once
// both are complete; the temporaries are removed on failure and on SIGINT or
// SIGTERM. A failed or interrupted run leaves the files under the final
// names as they were.
#pragma once

#include <functional>
#include <string>

namespace synthvsp {

// Input:  gather, table   the final names;
//         write_gather    writes the complete gather into the file it is
//                         given: a new, empty temporary in the directory of
//                         `gather` (a trace file written by seg::segout, its
//                         channel closed before it returns or throws);
//         table_text      the table's contents.
// Output: the gather under `gather` and the table under `table`, both
//         renamed into place by replace_both once both are complete.
// Notes:  Throws fields::OutputError naming the final file: a directory or other
//         non-regular file in the way of either name is refused before
//         anything is written; a fields::Error from write_gather is given
//         the gather's final name ("gather file 'NAME': ..."). On any failure the
//         temporaries are removed and the files under the final names are as
//         they were.
void write_gather_and_table(const std::string& gather, const std::string& table,
                            const std::function<void(const std::string& temp)>& write_gather,
                            const std::string& table_text);

// Input:  gather_temp, table_temp  complete files, each in the directory of
//                                    its final name;
//         gather, table              the final names.
// Output: both final names hold the new files, or neither changed: when the
//         table cannot take its name the gather under its final name is put
//         back as it was (an earlier gather restored, none removed).
// Notes:  Throws fields::OutputError naming the final file that could not be
//         written; temporaries not renamed are left for the caller to remove.
//         SIGINT and SIGTERM are held back meanwhile, so an interrupt comes
//         before or after both renames, never between them.
void replace_both(const std::string& gather_temp, const std::string& gather, const std::string& table_temp,
                  const std::string& table);

// Makes SIGINT and SIGTERM remove the temporaries of a run in progress before
// the program ends by the signal as it would have without this. Signals the
// program was started ignoring stay ignored. For main, before any run.
void remove_temporaries_on_signals();

}  // namespace synthvsp
