// The parent side of the helper process: starts this executable again with
// one request, under the conversion job, in a scratch temporary directory of
// its own, and reads back its one result line.
#pragma once

#include <string>
#include <string_view>

#include "conversion_jobs/jobs.h"
#include "shell/json.h"
#include "shell/result.h"

namespace conversion_helper {

struct HelperRun {
    shell::Json request;             // an object with "kind"; sent as compact JSON, keys sorted
    std::string label;               // the calling window; first half of the job key
    conversion_jobs::Id conversion_id;  // nullopt: a child of no job
    std::string executable;          // empty: the running program
};

// The helper's value, or its sentence. The scratch folder
// "mrv-helper-{pid}-{uuid}" in the temporary directory (the child's TMPDIR, TMP
// and TEMP) is removed whatever the outcome. A "comic" answer's archive is
// moved out first to a new owned temporary file recorded with the job.
// Blocking: run it on the worker pool.
shell::Result<shell::Json> run_conversion_helper(const HelperRun& run);

// The value of the last "MRV_RESULT:" line of the helper's output ("\r\n"
// endings accepted), or the sentence it stands for.
shell::Result<shell::Json> parse_helper_output(std::string_view stdout_bytes);

// Moves a comic helper's archive to a new owned temporary file, records it
// with the job and answers the value with the new "tempFilePath".
shell::Result<shell::Json> adopt_comic_output(shell::Json value, const shell::Json& request, const std::string& label,
                                              const conversion_jobs::Id& id);

}  // namespace conversion_helper
