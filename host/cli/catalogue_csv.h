// The core fields of a file's report as one CSV row: the columns archives
// export of a collection.
#pragma once

#include <string>

#include "json_out.h"

namespace wavhost {

// "file,duration,sample_rate,channels,bits,codec,description,originator,
// origination_date,origination_time,time_reference,title,artist,comment,md5,
// error".
std::string CatalogueCsvHeader();

// The row of one info report (as info --json gives it), fields quoted as
// RFC 4180 asks: a field holding a comma, a quote or a line break is quoted
// and its quotes doubled. Fields the report lacks stay empty.
std::string CatalogueCsvRow(const Json& report);

}  // namespace wavhost
