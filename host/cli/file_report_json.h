// The JSON form of a file's report, as info --json, --jsonl and --csv take it.
#pragma once

#include "file_report.h"
#include "json_out.h"

namespace wavhost {

Json FileReportJson(const FileReport& report);

}  // namespace wavhost
