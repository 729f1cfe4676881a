#include "synthvsp/synthvsp_output.h"

#include "common/atomic_file.h"
#include "fields/errors.h"

namespace synthvsp {

void write_gather_and_table(const std::string& gather, const std::string& table,
                            const std::function<void(const std::string& temp)>& write_gather,
                            const std::string& table_text) {
    // One name for both would have the table replace the gather.
    if (common::same_file(gather, table))
        throw fields::UsageError("--table: '" + table + "' is the gather file '" + gather + "'");
    common::AtomicFile gather_file(gather);
    common::AtomicFile table_file(table);
    try {
        write_gather(gather_file.path());
    } catch (const fields::Error& e) {
        // The trace writer names the temporary; the user knows the final name.
        throw fields::OutputError("gather file '" + gather + "': " + e.what());
    }
    table_file.write(table_text);
    common::AtomicFile* both[] = {&gather_file, &table_file};
    common::commit_together(both);
}

}  // namespace synthvsp
