/*
 * Publishes a run's gather, table and optional truth file as one set. write_outputs first rejects
 * names that coincide, then opens an AtomicFile per output, lets the callback fill the gather's
 * temporary, writes the texts, and commits them all in one call. An exception before that call
 * leaves the function with nothing committed.
 */
#include "synthvsp/synthvsp_output.h"

#include <memory>

#include "common/atomic_file.h"
#include "fields/errors.h"
#include "synthvsp/synthvsp_error.h"

namespace synthvsp {

void write_gather_and_table(const std::string& gather, const std::string& table,
                            const std::function<void(const std::string& temp)>& write_gather,
                            const std::string& table_text) {
    // The empty truth name selects the two-file path, so the empty truth text is not used.
    write_outputs(gather, table, write_gather, table_text, "", "");
}

void write_outputs(const std::string& gather, const std::string& table,
                   const std::function<void(const std::string& temp)>& write_gather,
                   const std::string& table_text, const std::string& truth, const std::string& truth_text) {
    // One name for both would have the table replace the gather.
    if (common::same_file(gather, table))
        throw fields::UsageError("--table: '" + table + "' is the gather file '" + gather + "'");
    if (!truth.empty() && (common::same_file(truth, gather) || common::same_file(truth, table)))
        throw fields::UsageError("--truth: '" + truth + "' is the gather or the table; name another file");
    // Every output is opened before the callback runs, so a name refused here costs no gather
    // computation.
    common::AtomicFile gather_file(gather);
    common::AtomicFile table_file(table);
    std::unique_ptr<common::AtomicFile> truth_file;
    if (!truth.empty()) truth_file = std::make_unique<common::AtomicFile>(truth);
    try {
        write_gather(gather_file.path());
    } catch (const GatherError&) {
        // This handler has to precede the one for fields::Error, which would otherwise wrap an
        // option message as a gather file failure.
        throw;  // names the options, not a file
    } catch (const fields::Error& e) {
        // The trace writer names the temporary; the user knows the final name.
        throw fields::OutputError("gather file '" + gather + "': " + e.what());
    }
    table_file.write(table_text);
    if (truth_file) {
        truth_file->write(truth_text);
        // The array only borrows the pointers; the AtomicFile objects stay owned by this function
        // and outlive the commit.
        common::AtomicFile* all[] = {&gather_file, &table_file, truth_file.get()};
        common::commit_together(all);
        return;
    }
    common::AtomicFile* both[] = {&gather_file, &table_file};
    common::commit_together(both);
}

}  // namespace synthvsp
