// synthvsp's two output files, the gather and the table, written beside their
// final names and renamed together only once both are complete. A failed or
// interrupted run leaves the files under the final names as they were.
#pragma once

#include <functional>
#include <string>

namespace synthvsp {

// Input:  gather, table   the final names;
//         write_gather    writes the complete gather into the file it is
//                         given (the gather's temporary, GATHER.tmp-XXXXXXXX.part, in the
//                         directory of `gather`; a trace file written by
//                         seg::segout, its channel closed before it returns
//                         or throws);
//         table_text      the table's contents.
// Output: the gather under `gather` and the table under `table`, both
//         published together (common::commit_together).
// Notes:  Throws fields::UsageError when both names are one file, and
//         fields::OutputError naming the final file: a directory or other
//         non-regular file in the way of either name is refused before
//         anything is written; a fields::Error from write_gather is given
//         the gather's final name ("gather file 'NAME': ..."), except a
//         GatherError, which names options and passes as it is. On any failure the
//         temporaries are removed and the files under the final names are as
//         they were.
void write_gather_and_table(const std::string& gather, const std::string& table,
                            const std::function<void(const std::string& temp)>& write_gather,
                            const std::string& table_text);

// As write_gather_and_table, with a third file, `truth` (none when empty),
// published with the other two.
void write_outputs(const std::string& gather, const std::string& table,
                   const std::function<void(const std::string& temp)>& write_gather,
                   const std::string& table_text, const std::string& truth, const std::string& truth_text);

}  // namespace synthvsp
